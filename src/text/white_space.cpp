/*
 * Tests code points for white space and trims texts by it. The results are views into the caller's
 * text, not copies, so they last only as long as that text does.
 */
#include "text/white_space.h"

#include "text/utf8.h"

namespace vyr {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decoding moves next, not pos, so pos still stands at the first character to keep.
        std::size_t next = pos;
        if (!is_white_space(next_code_point(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    // Forward, so that a multi-byte space is read from its first byte.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const bool white = is_white_space(next_code_point(text, pos));
        // end follows the last character that is not white: for "a b  " it goes to 1, then 3, and
        // the inner blank stays.
        if (!white) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace vyr
