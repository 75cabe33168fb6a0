/*
 * Checks trimming by Unicode white space rather than ASCII blanks alone, first in the trim
 * functions themselves, then through normalize_message_board, whose settings must come out trimmed
 * in the same way.
 */
#include "text/white_space.h"

#include <gtest/gtest.h>

#include "files/normalize.h"

namespace vyr {
namespace {

// C2 is also the first byte of the no-break space, so a cut-off one must not pass for it: C2 A0 C2
// loses the leading space and keeps the last byte.
TEST(WhiteSpace, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\v\fN1ABC\v", "N1ABC"},
        {"\u00a0N1ABC\u00a0", "N1ABC"},
        {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
        {"\u2003", ""},
        {"a b\u00a0c", "a b\u00a0c"},
        {"\u00e4", "\u00e4"},
        {"\u200b x \u200b", "\u200b x \u200b"},  // zero width space is not White_Space
        {"\xff ", "\xff"},                        // an invalid byte is kept whole
        {" \xc2", "\xc2"},                        // a cut-off sequence is no space
        {"\xc2\xa0\xc2", "\xc2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
    EXPECT_EQ(trim_start("\u00a0 x \u00a0"), "x \u00a0");
    EXPECT_EQ(trim_end("\u00a0 x \u00a0"), "\u00a0 x");
}

TEST(WhiteSpace, SettingsTrimAndUpperCaseTheBoardCallsignLikeTheBoard) {
    const std::pair<std::string, std::string> cases[] = {
        {"qq0aaa-5\u00a0", "QQ0AAA"},
        {"\vqq0aaa\v", "QQ0AAA"},
    };
    for (const auto& [in, out] : cases) {
        AppSettings s = default_settings();
        s.messageBoardCallsign = in;
        normalize_message_board(s);
        EXPECT_EQ(s.messageBoardCallsign, out) << in;
    }
    AppSettings s = default_settings();
    // Each entry is trimmed, upper-cased and loses its SSID. The last is only a vertical tab, so
    // it vanishes without leaving a comma.
    s.messageBoardSysops = "\u00e4q0aaa, qq0bbb-2\u00a0,\v";
    normalize_message_board(s);
    EXPECT_EQ(s.messageBoardSysops, "\u00c4Q0AAA,QQ0BBB");
}

}  // namespace
}  // namespace vyr
