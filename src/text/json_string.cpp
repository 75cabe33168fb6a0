#include "text/json_string.h"

#include <cstdint>
#include <cstring>

#include "text/utf8.h"

namespace vyr {
namespace {

bool plain_byte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

void append_escaped(std::string& out, std::string_view valid) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace

// Eight bytes at a time, as every string of a long answer (a board listing
// of megabytes) passes through here: the tests tell whether any byte of the
// word has its top bit, is below 0x20, or equals one of the two characters.
bool plain_json_text(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t tops = 0x8080808080808080u;
    const auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & tops) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & tops) != 0) return false;
        if (((word - ones * 0x20) & ~word & tops) != 0) return false;  // a byte below 0x20
        if (has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'))) return false;
    }
    for (; i < text.size(); ++i)
        if (!plain_byte(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    if (plain_json_text(text))
        out += text;
    else if (is_valid_utf8(text))
        append_escaped(out, text);
    else
        append_escaped(out, utf8_lossy(text));
    out += '"';
}

}  // namespace vyr
