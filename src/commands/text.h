#pragma once
// Text helpers shared by the monitor, the logs and the commands. Every path
// that turns operator text into frame bytes, reads a digipeater path or
// prints frame bytes goes through these, so the same text gives the same
// bytes everywhere. All are pure and cannot fail.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// "0A FF 41": two upper-case hex digits per byte, single blanks between.
std::string hex_dump(std::span<const std::uint8_t> bytes);
inline std::string hex_dump(std::string_view bytes) {
    return hex_dump(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Line ends for transmission: LF and CR LF become CR, a lone CR stays; the
// result always ends in exactly the CR it has or one appended ("" -> "\r").
std::string to_wire_text(std::string_view text);
// Every CR LF pair becomes LF; other CRs stay.
std::string crlf_to_lf(std::string_view text);
std::string copy_string(std::string_view text);
// A digipeater path as typed ("wide1-1, wide2-1") to its upper-cased
// entries; commas and Unicode white space separate, empty pieces vanish.
// Entries are not checked and not limited in number here.
std::vector<std::string> parse_via(std::string_view text);

// Full Unicode upper case of UTF-8 text (a character may become several);
// bytes that are not valid UTF-8 are copied unchanged.
std::string unicode_upper(std::string_view text);

// UTF-8 plumbing for the helpers above.
void append_utf8(std::string& out, char32_t c);
void append_upper(std::string& out, char32_t c);
// Decodes the character at `pos` and advances `pos` past it; an invalid byte
// is answered as itself with `valid` false and `pos` advanced by one.
char32_t next_utf8(std::string_view text, std::size_t& pos, bool& valid);

}  // namespace vyr
