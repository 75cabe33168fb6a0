#pragma once
// The calls and connected text of the server's connected-mode frames, as
// the dispatcher and the listeners read them.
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
