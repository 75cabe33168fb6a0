#pragma once
// Text helpers shared by the monitor, the logs and the commands.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// "0A FF 41": two upper-case hex digits per byte, single blanks between.
std::string hex_dump(std::span<const std::uint8_t> bytes);
void append_hex_dump(std::string& out, std::span<const std::uint8_t> bytes);
// The same written at `to`, which has room for 3 * size - 1 characters;
// returns the end of what it wrote.
char* write_hex_dump(char* to, std::span<const std::uint8_t> bytes);
inline std::string hex_dump(std::string_view bytes) {
    return hex_dump(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The one CALL-SSID text: the callsign as given (callers upper-case it where
// the text is shown so) and "-SSID"; an SSID of 0 is left out ("QQ0AAA")
// unless `zero` asks for it, as the listeners' log lines write it.
enum class ZeroSsid { Omitted, Written };
std::string call_with_ssid(std::string_view callsign, unsigned ssid, ZeroSsid zero = ZeroSsid::Omitted);
void append_call_with_ssid(std::string& out, std::string_view callsign, unsigned ssid,
                           ZeroSsid zero = ZeroSsid::Omitted);

// The monitor's header line of a frame, the one the client reads the path
// out of: "radio: fm QQ0AAA-1 to QQ0BBB via QQ0CCC* ctl UI- pid=F0(Text) len 5".
// A frame of a KISS link is written with "fm" before the source; AGWPE's
// rows leave it out, as that monitor writes them. `via` is the path as
// shown ("" for none), written with one blank on each side (the trailing
// blank format_via writes is not doubled); `control` is what follows "ctl",
// either whole or in pieces written one after the other ("I N(S)=", "3",
// ...), so a caller on the per-frame path joins nothing of its own.
enum class RadioHeaderForm { Kiss, Agw };
std::string radio_header(RadioHeaderForm form, std::string_view from, std::string_view to, std::string_view via,
                         std::initializer_list<std::string_view> control, std::size_t length);
inline std::string radio_header(RadioHeaderForm form, std::string_view from, std::string_view to,
                                std::string_view via, std::string_view control, std::size_t length) {
    return radio_header(form, from, to, via, {control}, length);
}

// "via QQ0AAA QQ0BBB-2 ": the digipeater texts upper-cased, each followed by
// one blank; no digipeaters give "".
std::string format_via(std::span<const std::string> digis);

// Every CR LF pair becomes one LF; a lone CR stays.
std::string crlf_to_lf(std::string_view text);

// Line ends for transmission: LF and CR LF become CR, a lone CR stays; the
// result always ends in CR (the empty text gives one CR).
std::string to_wire_text(std::string_view text);

// An owned copy of a text.
std::string copy_string(std::string_view text);

// A digipeater path as typed ("wide1-1, wide2-1") to its upper-cased
// entries; commas and Unicode white space separate, empty pieces vanish.
// Entries are not checked, interpreted or limited in number here.
std::vector<std::string> parse_via(std::string_view text);

// An AX.25 address field holds at most 8 digipeaters.
inline constexpr std::size_t kMaxDigipeaters = 8;

// The one way from a via field to the digipeaters of a frame, on every kind
// of link and for every frame (connect, UI, beacon): parse_via, and the error
// "Too many digipeaters (at most 8)" for a longer path, which no frame may
// then carry.
struct DigipeaterPath {
    std::vector<std::string> calls;
    std::optional<std::string> error;
};
DigipeaterPath digipeater_path(std::string_view via);

}  // namespace vyr
