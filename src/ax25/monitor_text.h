#pragma once
// The texts of one monitor entry made from a decoded AX.25 frame: callsign
// and digipeater texts, the control name, the information as text and the
// radio header line the client reads the path out of.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/ax25.h"

namespace vyr {

// "I35+", "RR2-", "UI+", "SABM+", "?-" ...; "+" when the P/F bit is set.
std::string control_name(std::uint8_t control);

// The shown form of a call: call_with_ssid of the callsign upper-cased,
// "QQ0AAA-7".
std::string callsign_text(std::string_view callsign, std::uint8_t ssid);

// A digipeater as decoded: call_with_ssid with the case kept, and "*" when
// it has repeated the frame: "qq0ccc-2*".
std::string format_callsign(std::string_view callsign, std::uint8_t ssid, bool repeated);

// `format_callsign` of each digipeater, in path order.
std::vector<std::string> digi_texts(std::span<const Ax25Address> via);

// "" without digipeaters, else "via " and the digipeater texts joined by blanks.
std::string via_text(std::span<const Ax25Address> via);

// Valid UTF-8 as it stands; otherwise byte by byte, printable ASCII, TAB, LF
// and CR kept and every other byte shown as a middle dot. Always valid UTF-8.
std::string info_text(std::span<const std::uint8_t> info);

// The radio_header of a decoded frame: "radio: fm QQ0AAA-1 to QQ0BBB via
// QQ0CCC* ctl UI- pid=F0(Text) len 5"; an unknown control adds its byte
// ("?- 2F"), a frame without a PID field leaves "pid=" out.
std::string radio_header_line(std::string_view from, std::string_view to,
                              std::span<const Ax25Address> via, std::string_view control_name,
                              std::uint8_t control, std::uint8_t pid, std::size_t info_len);

}  // namespace vyr
