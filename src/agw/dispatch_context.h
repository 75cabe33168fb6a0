#pragma once
// What one AGWPE receive task lends the code that handles its frames: the
// link, the host and the links the server confirmed for the tabs.
#include <cstdint>
#include <string>
#include <vector>

#include "station/host.h"
#include "station/state.h"
#include "station/task.h"

namespace vyr {

// A connection the server confirmed for a tab. Only the receive task holds
// these, so they need no lock.
struct AgwLink {
    std::string remote;        // remote callsign as the server reported it, without SSID
    std::uint8_t remote_ssid = 0;
    std::string local;         // our end as the server reported it (the called call), without SSID
    std::uint8_t local_ssid = 0;
    std::uint64_t tab = 0;
};

// What one receive task lends the dispatcher for every frame.
struct AgwDispatchContext {
    ConnectionRef conn;
    const AppHost& host;            // the link's event sink, logs, settings
    std::vector<AgwLink>& links;    // the receive task's confirmed links
    TaskToken token;                // checked after every lock: a torn-down link does nothing
    // Set by a frame whose handling left a board user's input waiting over
    // its bound: the receive task reads no more until it is answered.
    bool hold_input = false;
};

}  // namespace vyr
