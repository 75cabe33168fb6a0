#include "board/text.h"
#include "text/white_space.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(BoardText, TrimAndWordsUseUnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\u00a0 L \u3000\r"), "L");
    EXPECT_EQ(board_words(" L\u00a0<  qq0aaa\textra "), (std::vector<std::string_view>{"L", "<", "qq0aaa", "extra"}));
    EXPECT_TRUE(board_words(" \u2028 ").empty());
}

TEST(BoardText, CharacterCountsAndCuts) {
    EXPECT_EQ(take_chars("äöü", 2), "äö");
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(take_chars("a\x80\x80" "b", 1), "a\x80\x80") << "stray continuation bytes are not cut off";
    // Cuts at the edge of ASCII and multi-byte text.
    EXPECT_EQ(take_chars("abcdef", 3), "abc");
    EXPECT_EQ(take_chars("abc", 3), "abc");
    EXPECT_EQ(take_chars("abc\xE2\x82\xAC", 3), "abc");
    EXPECT_EQ(take_chars("ab\xE2\x82\xAC" "d", 3), "ab\xE2\x82\xAC");
    EXPECT_EQ(take_chars("\xE2\x82\xAC" "ab", 1), "\xE2\x82\xAC");
    EXPECT_EQ(take_chars("\xE2\x82", 1), "\xE2\x82") << "a cut-off character at the end stays whole";
    EXPECT_EQ(char_count("äb€"), 3u);
    // Characters that cross from one eight-byte word into the next.
    EXPECT_EQ(char_count("abcdefg\xE2\x82\xAC" "h"), 9u);
    EXPECT_EQ(char_count("abcdef\xF0\x9F\x98\x80" "gh\xC3\xA4"), 10u);
    EXPECT_EQ(take_chars("abcdefg\xE2\x82\xAC" "h", 8), "abcdefg\xE2\x82\xAC");
    EXPECT_EQ(take_chars("abcdefgh\xC3\xA4", 8), "abcdefgh");
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(take_chars("", 3), "");
}

TEST(BoardText, EveryByteValueAtEveryPlaceOfALongText) {
    // Texts are scanned eight bytes at a time: one odd byte is tried at each
    // place of a word and of the tail. A continuation byte is no character
    // of its own; a cut never leaves one behind; any other byte, even one
    // that cannot start a valid character here, counts as one.
    for (int byte = 0; byte < 256; ++byte) {
        const bool continues = (byte & 0xC0) == 0x80;
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(byte);
            ASSERT_EQ(char_count(text), continues ? 18u : 19u) << "byte " << byte << " at " << at;
            for (const std::size_t n : {1u, 7u, 8u, 9u, 16u}) {
                const std::size_t bytes = continues && at == n ? n + 1 : n;
                ASSERT_EQ(take_chars(text, n), text.substr(0, bytes))
                    << "byte " << byte << " at " << at << " cut " << n;
            }
        }
    }
}

}  // namespace
}  // namespace vyr
