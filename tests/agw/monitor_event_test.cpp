/*
 * Checks how agw_monitor_report turns a decoded AgwFrame into an UnprotoFrame row, and how
 * registration, error and payload-line texts are made. The frames are filled in directly by the
 * frame helper, so stream decoding plays no part. Expected rows come from the row helper and are
 * compared as whole objects, which ties the control, path, PID and cleaned text together in one
 * check. In these cases the kinds 'U', 'I', 'S' and 'T' give a row, and 'T' marks it as sent.
 */
#include "agw/monitor_event.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

// The data is copied and data_len is taken from it, so the two cannot disagree. Data with an
// embedded NUL must come in as a std::string, for example with the s suffix, or it ends at that
// NUL.
AgwFrame frame(char kind, std::string from, std::string to, std::string_view data, std::uint8_t pid = 0xF0) {
    AgwFrame f;
    f.kind = static_cast<std::uint8_t>(kind);
    f.pid = pid;
    f.call_from = std::move(from);
    f.call_to = std::move(to);
    f.data.assign(data.begin(), data.end());
    f.data_len = static_cast<std::uint32_t>(f.data.size());
    return f;
}

UnprotoFrame row(std::string source, std::string dest, std::string info, std::string type, std::string radio,
                 bool sent) {
    UnprotoFrame r;
    r.source = std::move(source);
    r.dest = std::move(dest);
    // Must come before info is moved from on the next line; afterwards its content is unspecified
    // and the expected text would be wrong.
    r.formatted = r.source + ">" + r.dest + ": " + info;
    r.info = std::move(info);
    r.frame_type = std::move(type);
    r.radio_header = std::move(radio);
    r.sent = sent;
    return r;
}

TEST(AgwMonitorEvent, MonitoredFrames) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        AgwFrame in;
        UnprotoFrame out;
    };
    // The len in the radio header counts the cleaned text, not the raw payload: "1:word", "2:
    // spaced" and "1234:kept" arrive as 28 bytes and are reported as 21. One invalid byte grows to
    // three, so C3 and "(" give len 4. The NET/ROM hex case differs and counts its 2 raw bytes. A
    // pid in the header line wins over the PID byte of the frame. When no control can be read from
    // a 'T' frame it stays empty, which leaves two blanks after "ctl".
    const std::vector<Case> cases = {
        {"UI with path and port prefix",
         frame('U', "n0call-7 ", "APRS",
               " 1:Fm n0call-7 To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:00:00]\r\nhello\r\n\0junk"s),
         row("N0CALL-7", "APRS", "hello", "UI", "radio: N0CALL-7 to APRS via WIDE1-1 ctl UI pid=F0(Text) len 5",
             false)},
        {"no header line at all: whole data, kind decides the control",
         frame('U', "A", "B", "plain", 0x00),
         row("A", "B", "plain", "UI", "radio: A to B ctl UI pid=00 len 5", false)},
        {"I frame control with sequence numbers",
         frame('I', "A", "B-2", "Fm A To B-2 <I R3 S2 P=1 pid=F0 Len=2 >[1]\rhi"),
         row("A", "B-2", "hi", "I23+", "radio: A to B-2 ctl I23+ pid=F0(Text) len 2", false)},
        {"S frame control read after ctl",
         frame('S', "A", "B", "port 1 ctl rr2 more\r\n"),
         row("A", "B", "", "RR2", "radio: A to B ctl RR2 pid=F0(Text) len 0", false)},
        {"S frame without anything readable",
         frame('S', "A", "B", "nothing\r\n"),
         row("A", "B", "", "S", "radio: A to B ctl S pid=F0(Text) len 0", false)},
        {"unusual PID shows two hex digits",
         frame('U', "A", "B", "Fm A To B <UI Len=1 >\rx", 0x08),
         row("A", "B", "x", "UI", "radio: A to B ctl UI pid=08 len 1", false)},
        {"pid text F0 overrides the header byte",
         frame('U', "A", "B", "Fm A To B <UI pid=F0 >\rx", 0xCF),
         row("A", "B", "x", "UI", "radio: A to B ctl UI pid=F0(Text) len 1", false)},
        {"NET/ROM that does not decode is shown in hex",
         frame('I', "A", "B", "Fm A To B <I pid=CF >\r\x01\x02"),
         row("A", "B", "[NET/ROM] 01 02", "NET/ROM", "radio: A to B ctl NET/ROM pid=CF(NET/ROM) len 2", false)},
        {"payload lines lose their port prefix",
         frame('U', "A", "B", "Fm A To B <UI >\r\n1:word\r\n2: spaced\n1234:kept\n"),
         row("A", "B", "word\nspaced\n1234:kept", "UI", "radio: A to B ctl UI pid=F0(Text) len 21", false)},
        {"frame sent for this station",
         frame('T', "A", "B", "1:Fm A To B Via R1 <I R0 S0 P=1 pid=F0 Len=3 >[10:00:00]\rhey"),
         row("A", "B", "hey", "I00+", "radio: A to B via R1 ctl I00+ pid=F0(Text) len 3", true)},
        {"sent frame without a line end: after the last bracket, to the NUL",
         frame('T', "A", "B", "x]y]abc\0zz"s),
         row("A", "B", "abc", "", "radio: A to B ctl  pid=F0(Text) len 3", true)},
        {"sent frame without bracket or line end",
         frame('T', "A", "B", "abc\0zz"s),
         row("A", "B", "abc", "", "radio: A to B ctl  pid=F0(Text) len 3", true)},
        {"invalid bytes are replaced, never thrown on",
         frame('U', "A\xFF", "B", "Fm A <UI >\r\xC3("),
         row("A\xEF\xBF\xBD", "B", "\xEF\xBF\xBD(", "UI", "radio: A\xEF\xBF\xBD to B ctl UI pid=F0(Text) len 4",
             false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = agw_monitor_report(c.in);
        // Stops the test before the dereference below when no row came back.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.out);
    }
}

TEST(AgwMonitorEvent, PortPrefixMakesNoDifference) {
    const auto with = agw_monitor_report(frame('U', "A", "B", "1:Fm A To B <UI pid=F0 >\rhello"));
    const auto without = agw_monitor_report(frame('U', "A", "B", "Fm A To B <UI pid=F0 >\rhello"));
    ASSERT_TRUE(with && without);
    EXPECT_EQ(*with, *without);
}

TEST(AgwMonitorEvent, OtherKindsAreNoMonitorRows) {
    // The same text gives a row under kind 'U', so the refusal here rests on the kind alone. Case
    // matters: 'd' and 'D' are separate kinds.
    for (char kind : {'C', 'D', 'd', 'X', 'E', 'K', 'G', 'm'})
        EXPECT_FALSE(agw_monitor_report(frame(kind, "A", "B", "Fm A To B <UI >\rx")).has_value()) << kind;
}

TEST(AgwMonitorEvent, RegistrationAndServerMessages) {
    // The first data byte decides: 1 gives the message, while 0 or no data gives none. The blank
    // before the call is trimmed.
    EXPECT_EQ(agw_registered_message(frame('X', " N0CALL-1", "", std::string(1, '\x01'))),
              "AGW registered: N0CALL-1");
    // Built as std::string(1, '\0') because a "\0" literal would become an empty view and merely
    // repeat the next check.
    EXPECT_FALSE(agw_registered_message(frame('X', "N0CALL", "", std::string(1, '\0'))).has_value());
    EXPECT_FALSE(agw_registered_message(frame('X', "N0CALL", "", "")).has_value());
    // The server text is passed on untrimmed, so its own leading blank follows the one after
    // "AGW:" and the line feed stays.
    EXPECT_EQ(agw_error_message(frame('E', "", "", " port busy \n")), "AGW:  port busy \n");
}

TEST(AgwMonitorEvent, MonitorLine) {
    struct Case {
        std::string in, out;
    };
    // A prefix of one or two digits and a colon is removed, and the rest is trimmed. Four digits,
    // a letter or nothing before the colon leave the line as it is. "7:" shows that an empty
    // remainder is a valid result.
    const std::vector<Case> cases = {
        {"1:word", "word"}, {"12: word ", "word"}, {"1234:word", "1234:word"},
        {"a:word", "a:word"}, {":word", ":word"}, {"  plain  ", "plain"}, {"7:", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(agw_monitor_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vyr
