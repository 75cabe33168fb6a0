/*
 * Checks how text is made fit for a log: controls become visible escapes, while tabs and printable
 * characters stay as they are. Each input runs in both line end modes, which differ in this table
 * only for the line feed.
 */
#include "text/log_text.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

// Starts with text already there, so each case also shows that the function appends.
std::string safe(std::string_view text, LogLineEnds line_ends) {
    std::string out = "kept:";
    append_log_safe(out, text, line_ends);
    return out;
}

TEST(LogText, ControlsThatCouldEndALineOrDriveATerminalAreEscaped) {
    const struct {
        std::string in;
        std::string one_line;    // LogLineEnds::Escaped
        std::string many_lines;  // LogLineEnds::Kept
    } cases[] = {
        {"plain text, tab\there", "plain text, tab\there", "plain text, tab\there"},
        {"a\nb", "a\\x0ab", "a\nb"},
        {"a\rb", "a\\x0db", "a\\x0db"},
        {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
        {"vt\x0b ff\x0c", "vt\\x0b ff\\x0c", "vt\\x0b ff\\x0c"},
        {"\x1b[2K\x1b]0;title\x07", "\\x1b[2K\\x1b]0;title\\x07", "\\x1b[2K\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f", "del\\x7f"},
        {"nel\u0085 csi\u009b c1 ends\u0080\u009f", "nel\\u0085 csi\\u009b c1 ends\\u0080\\u009f",
         "nel\\u0085 csi\\u009b c1 ends\\u0080\\u009f"},
        {"ls\u2028ps\u2029", "ls\\u2028ps\\u2029", "ls\\u2028ps\\u2029"},
        // Bytes that are not UTF-8: a lone 0x9B is CSI to an 8-bit terminal.
        {"raw\x9b" "2K \xff \xc3", "raw\\x9b2K \\xff \\xc3", "raw\\x9b2K \\xff \\xc3"},
        {"caf\u00e9 \u00a0 \u2027 \u202a \U0001F4E1", "caf\u00e9 \u00a0 \u2027 \u202a \U0001F4E1",
         "caf\u00e9 \u00a0 \u2027 \u202a \U0001F4E1"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe(c.in, LogLineEnds::Escaped), "kept:" + c.one_line) << c.in;
        EXPECT_EQ(safe(c.in, LogLineEnds::Kept), "kept:" + c.many_lines) << c.in;
    }
}

}  // namespace
}  // namespace vyr
