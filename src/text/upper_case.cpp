/*
 * Upper-cases by code point with fixed ranges and offsets, independent of the locale. ASCII text
 * is handled byte by byte in upper_case; other text is repaired if needed, decoded, mapped one
 * code point at a time by append_upper and encoded again. A code point that no rule covers passes
 * through unchanged.
 */
#include "text/upper_case.h"

#include <cstdint>

#include "text/utf8.h"

namespace vyr {
namespace {


bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Lower case at the odd position of a pair (upper at the even one), or the
// other way round.
char32_t pair_upper(char32_t c, bool upper_is_even) {
    // With upper_is_even, U+0101 is odd and gives U+0100; without it, U+013A is even and gives
    // U+0139. A character that is already upper case comes back as it is.
    const bool even = (c & 1) == 0;
    return even == upper_is_even ? c : c - 1;
}

void append_upper(char32_t c, std::u32string& out) {
    // Characters whose upper case is longer than one character.
    switch (c) {
    case 0x00DF: out += U"SS"; return;
    case 0x0149: out += U"\u02BCN"; return;
    case 0xFB00: out += U"FF"; return;
    case 0xFB01: out += U"FI"; return;
    case 0xFB02: out += U"FL"; return;
    case 0xFB03: out += U"FFI"; return;
    case 0xFB04: out += U"FFL"; return;
    case 0xFB05:
    case 0xFB06: out += U"ST"; return;
    default: break;
    }
    // The order matters below: U+0131 lies within U+0100 to U+0137 and must be tested first, or
    // pair_upper would make it U+0130 instead of I. U+00F7 is kept out of its range because it is
    // the division sign, and 32 below it is the multiplication sign.
    char32_t u = c;
    if (in(c, U'a', U'z')) u = c - 32;
    else if (c == 0x00B5) u = 0x039C;
    else if (in(c, 0x00E0, 0x00FE) && c != 0x00F7) u = c - 32;
    else if (c == 0x00FF) u = 0x0178;
    else if (c == 0x0131) u = U'I';
    else if (c == 0x017F) u = U'S';
    else if (in(c, 0x0100, 0x0137) || in(c, 0x014A, 0x0177)) u = pair_upper(c, true);
    else if (in(c, 0x0139, 0x0148) || in(c, 0x0179, 0x017E)) u = pair_upper(c, false);
    else if (in(c, 0x03B1, 0x03C1) || in(c, 0x03C3, 0x03CB)) u = c - 32;
    else if (c == 0x03C2) u = 0x03A3;
    else if (c == 0x03AC) u = 0x0386;
    else if (in(c, 0x03AD, 0x03AF)) u = c - 37;
    else if (c == 0x03CC) u = 0x038C;
    else if (in(c, 0x03CD, 0x03CE)) u = c - 63;
    else if (in(c, 0x0430, 0x044F)) u = c - 32;
    else if (in(c, 0x0450, 0x045F)) u = c - 80;
    else if (in(c, 0x0460, 0x0481) || in(c, 0x048A, 0x04BF) || in(c, 0x04D0, 0x052F))
        u = pair_upper(c, true);
    else if (in(c, 0x04C1, 0x04CE)) u = pair_upper(c, false);
    else if (c == 0x04CF) u = 0x04C0;
    else if (in(c, 0x1E00, 0x1E95) || in(c, 0x1EA0, 0x1EFF)) u = pair_upper(c, true);
    else if (in(c, 0xFF41, 0xFF5A)) u = c - 32;
    out += u;
}

}  // namespace

std::u32string upper_code_points(std::string_view raw) {
    // Declared outside the branch because text may point into it until the loop has finished.
    std::string repaired;
    std::string_view text = raw;
    if (!is_valid_utf8(raw)) {
        repaired = utf8_lossy(raw);
        text = repaired;
    }
    std::u32string out;
    // One code point per byte is enough even for the expansions: U+FB03 takes three bytes and
    // gives the three letters FFI.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) append_upper(next_code_point(text, pos), out);
    return out;
}

std::string upper_case(std::string_view text) {
    // Callsigns and most texts are ASCII: the same result without the
    // round trip through code points.
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    std::string out;
    // Only a first guess, as the result can be longer: U+0149 takes two bytes and its upper case
    // three.
    out.reserve(text.size());
    for (char32_t cp : upper_code_points(text)) append_utf8(out, cp);
    return out;
}

}  // namespace vyr
