#include "board/text.h"
#include "kernel/white_space.h"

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
    EXPECT_EQ(pad_right("ä", 3), "ä  ");
    EXPECT_EQ(pad_right("abcd", 2), "abcd");
}

}  // namespace
}  // namespace vyr
