/*
 * Turns received bytes into shown text, and call texts into callsign and SSID.
 */
#include "agw/call_text.h"

#include <algorithm>

#include "agw/text_scan.h"
#include "text/packet_text.h"
#include "ax25/ax25.h"
#include "text/upper_case.h"
#include "text/utf8.h"

namespace vyr {

std::string agw_display_text(const AgwBytes& data) {
    std::string text = crlf_to_lf(utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    // Runs after the CR LF pairs are gone; done first, it would turn each pair into two line ends.
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

AgwCall agw_read_call(std::string_view call_text) {
    auto [callsign, ssid] = parse_callsign(agw_text::trim(call_text));
    return AgwCall{std::move(callsign), ssid};
}

}  // namespace vyr
