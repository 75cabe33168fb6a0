#include "board/text.h"

#include <cstdint>
#include <cstring>

#include "text/white_space.h"

namespace vyr {
namespace {

// Bytes taken by the character that starts with this byte (1 for a byte that
// cannot start one, so a walk over damaged text always advances).
std::size_t utf8_char_len(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Decodes the character at `pos` and its length; an invalid sequence counts
// as one byte that is not white space.
std::uint32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    len = utf8_char_len(lead);
    if (len == 1 || pos + len > text.size()) {
        len = 1;
        return lead < 0x80 ? lead : 0xFFFD;
    }
    std::uint32_t cp = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

constexpr std::uint64_t kTopBits = 0x8080808080808080u;

std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Board text is scanned eight bytes at a time, as a listing scans every
// field of every row: `on_word` gets each whole word, `on_byte` each byte
// of the short tail (most fields are shorter than a word).
template <class OnWord, class OnByte>
void for_each_word(std::string_view text, OnWord on_word, OnByte on_byte) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) on_word(load_word(text.data() + i));
    for (; i < text.size(); ++i) on_byte(static_cast<unsigned char>(text[i]));
}

bool is_ascii(std::string_view text) {
    std::uint64_t high_bits = 0;
    for_each_word(
        text, [&](std::uint64_t word) { high_bits |= word; }, [&](unsigned char byte) { high_bits |= byte; });
    return (high_bits & kTopBits) == 0;
}

// Length of the white-space character at `pos`, or 0 when there is none.
std::size_t white_at(std::string_view text, std::size_t pos) {
    std::size_t len = 0;
    return is_white_space(decode_at(text, pos, len)) ? len : 0;
}

}  // namespace

bool is_char_start(unsigned char byte) { return (byte & 0xC0) != 0x80; }

std::size_t char_count(std::string_view text) {
    // A byte continues a character when its top bit is set and the next one
    // down is clear; the marks of a word, one per byte, are summed by one
    // multiplication.
    std::size_t continuation = 0;
    for_each_word(
        text,
        [&](std::uint64_t word) {
            const auto marks = (word & ~(word << 1) & kTopBits) >> 7;
            continuation += static_cast<std::size_t>((marks * 0x0101010101010101u) >> 56);
        },
        [&](unsigned char byte) { continuation += (byte & 0xC0) == 0x80; });
    return text.size() - continuation;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
    // No more bytes than wanted characters: the walk below would take all.
    if (text.size() <= n) return text;
    // The first n bytes are ASCII and the next one starts a character: the
    // cut is exactly there.
    if (is_ascii(text.substr(0, n)) && is_char_start(static_cast<unsigned char>(text[n]))) return text.substr(0, n);
    std::size_t pos = 0;
    for (std::size_t taken = 0; pos < text.size() && taken < n; ++taken) {
        // Most board text is ASCII: one byte, one character.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t len = 0;
        decode_at(text, pos, len);
        pos += len;
    }
    // A cut never lands inside a character: swallow stray continuation bytes.
    while (pos < text.size() && !is_char_start(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(0, pos);
}

std::vector<std::string_view> board_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const auto white = white_at(text, pos);
        if (white > 0) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, pos - word_start));
                word_start = std::string_view::npos;
            }
            pos += white;
        } else {
            if (word_start == std::string_view::npos) word_start = pos;
            ++pos;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

}  // namespace vyr
