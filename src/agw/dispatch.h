#pragma once
// Handles each frame the AGWPE receive loop takes off the stream: monitor
// rows, registration replies and server messages, and the server's
// connected-mode frames ('C', 'D', 'd') mapped onto the tab sessions, the
// board users and the direct chats. Synchronous: it takes the Connection's
// lock only for short sections and never waits while holding it.
#include <cstdint>
#include <string>
#include <vector>

#include "agw/frame.h"
#include "app/host.h"
#include "app/state.h"
#include "app/task.h"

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
};

void agw_dispatch_frame(const AgwFrame& frame, AgwDispatchContext& ctx);

// The connected-mode branches ('C', 'D', 'd').
void agw_connected(const AgwFrame& frame, AgwDispatchContext& ctx);
void agw_connected_data(const AgwFrame& frame, AgwDispatchContext& ctx);
void agw_disconnected(const AgwFrame& frame, AgwDispatchContext& ctx);

}  // namespace vyr
