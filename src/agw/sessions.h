#pragma once
// The connected-mode branches of the AGWPE dispatcher ('C', 'D', 'd'): who a
// frame belongs to (a listener's session or a tab's link), and the tabs'
// links the server confirmed and ended. Board users and direct chats are
// handed to listeners/agw_listeners.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "agw/frame.h"

namespace vyr {

// A call of a received frame: the call text trimmed and split at its first
// hyphen. Callsigns are compared byte for byte, SSIDs as numbers.
struct AgwCall {
    std::string callsign;
    std::uint8_t ssid = 0;
    bool is(std::string_view c, std::uint8_t s) const { return callsign == c && ssid == s; }
};
AgwCall agw_read_call(std::string_view call_text);

// Connected text as shown: CR LF and then every lone CR become LF.
std::string agw_display_text(const AgwBytes& data);

}  // namespace vyr
