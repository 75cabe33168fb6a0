/*
 * Builds printable forms of frame bytes and digipeater paths and folds CR LF, each in one pass
 * into a new string.
 */
#include "commands/text.h"

#include "kernel/upper_case.h"

namespace vyr {

std::string hex_dump(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (auto b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string format_via(std::span<const std::string> digis) {
    if (digis.empty()) return {};
    std::string out = "via ";
    // A blank follows each entry, the last one too: {"wide1-1"} gives "via WIDE1-1 ".
    for (const auto& d : digis) {
        out += upper_case(d);
        out += ' ';
    }
    return out;
}

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\r\r\nb" loses its second CR but keeps the first; a CR that ends the text stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace vyr
