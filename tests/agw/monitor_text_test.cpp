#include "agw/monitor_text.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

const std::string kLine = " 1:Fm N0CALL To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:00:00]";
const std::string kStripped = "Fm N0CALL To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:00:00]";

TEST(AgwMonitorText, StripPort) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {kLine, kStripped},
        {"12:Fm A To B", "Fm A To B"},
        {"123:   Fm A To B", "Fm A To B"},
        {"1234:Fm A To B", "1234:Fm A To B"},   // four digits stay
        {"a:Fm A To B", "a:Fm A To B"},         // a letter before the colon
        {":Fm A To B", ":Fm A To B"},           // colon first
        {"1:Hello", "1:Hello"},                 // no "Fm " after the prefix
        {"1:Fm", "1:Fm"},                       // "Fm" without its blank
        {"  Fm A To B \r", "Fm A To B"},
        {"\xC2\xA0" "2:Fm X\xE3\x80\x80", "Fm X"},  // Unicode white space trims too
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(agw_monitor_strip_port(c.in), c.out) << c.in;
}

TEST(AgwMonitorText, ViaAndPid) {
    struct Case {
        std::string line, via, pid;
    };
    const std::vector<Case> cases = {
        {kStripped, "via WIDE1-1", "F0"},
        {"Fm A To B Via relay,wide2-1 [10:00]", "via relay,wide2-1", ""},  // " [" ends it when no " <"
        {"Fm A To B Via X", "", ""},                                        // no end mark
        {"Fm A To B <I pid=cf Len=3>", "", "CF"},                           // upper-cased
        {"Fm A To B <I pid= Len=3>", "", ""},
        {"Fm A To B <I pid=\xC3\xA9x1-2>", "", "\xC3\x89X1"},                // letters of any script
        {"pid=08", "", "08"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agw_monitor_via(c.line), c.via) << c.line;
        EXPECT_EQ(agw_monitor_pid(c.line), c.pid) << c.line;
    }
}

TEST(AgwMonitorText, Control) {
    struct Case {
        std::string line, control;
    };
    const std::vector<Case> cases = {
        {kStripped, "UI"},
        {"Fm A To B <SABM P=1 >", "SABM+"},
        {"Fm A To B <SABM P=1>", "SABM-"},       // "P=1>" is four characters
        {"Fm A To B <UA F=0 >", "UA-"},
        {"Fm A To B <I R3 S2 P=1 pid=F0 Len=5 >", "I23+"},
        {"Fm A To B <I R3 S2 pid=F0 Len=5 >", "I"},
        {"Fm A To B <I S1 S4 R5 F=1 >", "I45+"},  // a later S replaces an earlier one
        {"Fm A To B <I P=1 >", "I+"},
        {"Fm A To B <RR R3 >", "RR"},            // N(R) of a supervisory frame is not shown
        {"Fm A To B <RR R3 P=11>", "RR-"},       // mark only for exactly three characters
        {"Fm A To B <R2D2 P=1>", ""},            // a digit in the first word
        {"Fm A To B <Ui P=1>", ""},              // a lower-case letter
        {"Fm A To B <", ""},
        {"Fm A To B", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(agw_monitor_control(c.line), c.control) << c.line;
}

TEST(AgwMonitorText, Payload) {
    using Bytes = std::vector<std::uint8_t>;
    const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        std::string data;
        std::optional<std::string> info;
    };
    const std::vector<Case> cases = {
        {std::string("1:Fm A To B <UI>\r\nHELLO\0rest", 28), "HELLO"},
        {"Fm A To B <UI>", std::nullopt},           // no line end at all
        {"", std::nullopt},
        {"Fm A To B\r\n\nX", "\nX"},                // CR LF LF keeps the second LF
        {"Fm A To B\n\nX", "X"},                    // LF then LF: both belong to the line end
        {"Fm A To B\rX", "X"},
        {"junk\r\nFm A To B <UI>\rINFO", "INFO"},    // the line holding "Fm " is the header
        {"junk\r\nno header", "no header"},         // no "Fm ": the first line is the header
        {"junk\rFm A To B", "Fm A To B"},           // "Fm " without a line end after it
        {"Fm A\r", ""},
    };
    for (const auto& c : cases) {
        const auto got = agw_monitor_payload(bytes(c.data));
        ASSERT_EQ(got.has_value(), c.info.has_value()) << c.data;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.info) << c.data;
        }
    }
}

}  // namespace
}  // namespace vyr
