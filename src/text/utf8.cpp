/*
 * Validates, repairs, decodes and encodes UTF-8, keeping no state between calls.
 * valid_sequence_length decides what is well formed, and is_valid_utf8 and utf8_lossy walk a text
 * with it. next_code_point makes its own checks, so it can also be used on text nobody has
 * validated. The functions that take a position read the byte there at once, so the position must
 * be below the size.
 */
#include "text/utf8.h"

#include <cstdint>

namespace vyr {

std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    // These bounds apply to the second byte only, where the first byte alone cannot rule out a bad
    // value. After E0 or F0 a lower second byte would be an overlong form, after ED a higher one a
    // surrogate, and after F4 a higher one a code point above U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (pos + len > s.size()) return 0;
    const auto b1 = static_cast<std::uint8_t>(s[pos + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return len;
}

namespace {

// Bytes that a lossy decoder swallows into one replacement character: the
// longest prefix of the invalid sequence that could still have been valid.
std::size_t invalid_run_length(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    else return 1;
    // The first byte always counts, so utf8_lossy moves on every time. E2 82 41 gives 2, one
    // replacement for both bytes before the A; ED A0 80 gives 1, as A0 is out of range after ED,
    // and the other two bytes are then replaced one by one.
    std::size_t i = 1;
    for (; i < len && pos + i < s.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        const auto l = i == 1 ? lo : std::uint8_t{0x80};
        const auto h = i == 1 ? hi : std::uint8_t{0xBF};
        if (b < l || b > h) break;
    }
    return i;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto len = valid_sequence_length(text, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // The result can outgrow this, since a single bad byte becomes the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (const auto len = valid_sequence_length(bytes, pos)) {
            out.append(bytes.substr(pos, len));
            pos += len;
        } else {
            out.append("\xEF\xBF\xBD");
            pos += invalid_run_length(bytes, pos);
        }
    }
    return out;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; }
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        // Each further byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 gives U+00E9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte forms need no test, as a first byte of C2 or more already gives at least U+0080.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        // One byte only, unlike utf8_lossy: the cut sequence E2 82 before an A reads as two U+FFFD
        // here and as one there.
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// cp is not checked, so it must be a valid code point: a surrogate would be written as three bytes
// that is_valid_utf8 refuses. U+00DF gives C3 9F.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vyr
