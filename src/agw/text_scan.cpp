/*
 * Turns text into characters that remember their byte position, so words can be cut out of the
 * original without copying. Everything passes through one tolerant UTF-8 decoder; the returned
 * words are views and need the caller's text to stay alive.
 */
#include "agw/text_scan.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace vyr::agw_text {
namespace {

// Decodes the character at `pos`; an invalid or truncated sequence is one
// replacement character of one byte.
Char decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) return {b0, pos, 1};
    std::size_t len = 0;
    char32_t code = 0;
    // The range of the second byte is narrowed for four lead bytes: E0 and F0 to refuse overlong
    // forms, ED to refuse surrogates, F4 to stay within U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        code = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        code = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, pos, 1};
    }
    if (pos + len > s.size()) return {0xFFFD, pos, 1};
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        const auto l = i == 1 ? lo : std::uint8_t{0x80};
        const auto h = i == 1 ? hi : std::uint8_t{0xBF};
        if (b < l || b > h) return {0xFFFD, pos, 1};
        // Each further byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 41 = 233,
        // U+00E9.
        code = (code << 6) | (b & 0x3F);
    }
    return {code, pos, len};
}

// The C library's Unicode character tables, independent of the process locale.
locale_t unicode_ctype() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        // The plain C locale is the fallback where C.UTF-8 is not installed.
        return l != locale_t{} ? l : newlocale(LC_CTYPE_MASK, "C", locale_t{});
    }();
    return loc;
}

}  // namespace

std::vector<Char> chars_of(std::string_view text) {
    std::vector<Char> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        out.push_back(decode_at(text, pos));
        // A character is at least one byte long, so the loop ends even on invalid input.
        pos += out.back().len;
    }
    return out;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c == 0xFFFD) return false;
    return iswalnum_l(static_cast<wint_t>(c), unicode_ctype()) != 0;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means that no word is open.
    std::size_t start = std::string_view::npos;
    for (const Char& ch : chars_of(text)) {
        if (is_white_space(ch.code)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, ch.pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = ch.pos;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

}  // namespace vyr::agw_text
