/*
 * Copies text in one forward pass, taking turns between runs of plain bytes, appended whole, and
 * the one byte or sequence that stopped the run, which is escaped or copied. Each turn moves on by
 * at least one byte, so the loop ends on any input.
 */
#include "text/log_text.h"

#include <cstdint>

#include "text/utf8.h"

namespace vyr {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_byte_escape(std::string& out, std::uint8_t b) {
    out += "\\x";
    out += hex_digits[b >> 4];
    out += hex_digits[b & 15];
}

void append_code_point_escape(std::string& out, char32_t cp) {
    out += "\\u";
    // Four digits are enough because the caller passes nothing above U+2029; U+0085 gives 0, 0, 8,
    // 5.
    for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(cp >> shift) & 15];
}

bool plain_ascii(std::uint8_t b, LogLineEnds line_ends) {
    if (b >= 0x20) return b < 0x7F;
    return b == '\t' || (b == '\n' && line_ends == LogLineEnds::Kept);
}

}  // namespace

void append_log_safe(std::string& out, std::string_view text, LogLineEnds line_ends) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of plain text are copied at once: nearly every line is one.
        std::size_t run = pos;
        while (run < text.size() && plain_ascii(static_cast<std::uint8_t>(text[run]), line_ends)) ++run;
        out.append(text, pos, run - pos);
        pos = run;
        if (pos == text.size()) break;
        const auto b0 = static_cast<std::uint8_t>(text[pos]);
        if (b0 < 0x80) {
            append_byte_escape(out, b0);
            ++pos;
            continue;
        }
        const auto len = valid_sequence_length(text, pos);
        if (len == 0) {
            append_byte_escape(out, b0);
            // Only the first byte is consumed, so the next one is judged afresh: E2 41 gives
            // "\xe2" and then a plain A.
            ++pos;
            continue;
        }
        std::size_t next = pos;
        const char32_t cp = next_code_point(text, next);
        if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            append_code_point_escape(out, cp);
        else
            out.append(text, pos, len);
        pos += len;
    }
}

}  // namespace vyr
