/*
 * Checks how settings are brought into range and into one form, mostly with tables of inputs and
 * expected results. apply_read_clamps, normalize_unproto_colors and normalize_message_board change
 * their argument in place, while parse_call_ssid returns a callsign split into base and number.
 * The message board rules also report a refused callsign in the raw log, so their tests run in a
 * data folder. The last test separates the two paths: normalize_for_save tidies colours and the
 * beacon interval but leaves values that only the read clamps correct.
 */
#include "files/normalize.h"

#include <gtest/gtest.h>

#include "support/theme_colors.h"

#include "files/daily_log.h"
#include "support/data_folder.h"

#include "support/settings_print.h"

namespace vyr {
namespace {

using test::colors;

using test::read_file;

TEST(SettingsClamps, EachClampAtItsBounds) {
    struct Case {
        // A pointer to member lets one table cover many fields, provided they are all 32-bit
        // unsigned.
        std::uint32_t AppSettings::*field;
        std::uint32_t in;
        std::uint32_t out;
    };
    // Zero is not always raised to the lower bound. For appFontSize, 0 and 5 become 18 while 6 is
    // raised to 10; for messageBoardMaxPacketSize, 0 becomes 250 while 1 becomes 32. The rows on
    // both sides of a bound fix where it lies.
    const std::vector<Case> cases = {
        {&AppSettings::appFontSize, 0, 18},     {&AppSettings::appFontSize, 5, 18},
        {&AppSettings::appFontSize, 6, 10},     {&AppSettings::appFontSize, 10, 10},
        {&AppSettings::appFontSize, 11, 11},    {&AppSettings::appFontSize, 25, 25},
        {&AppSettings::appFontSize, 26, 25},    {&AppSettings::kissT1Ms, 0, 100},
        {&AppSettings::kissT1Ms, 99, 100},      {&AppSettings::kissT1Ms, 120001, 120000},
        {&AppSettings::kissT1Ms, 5000, 5000},   {&AppSettings::kissT2Ms, 50, 100},
        {&AppSettings::kissT2Ms, 10001, 10000}, {&AppSettings::kissT3Ms, 4999, 5000},
        {&AppSettings::kissT3Ms, 4000000, 3600000}, {&AppSettings::kissKaCheckMs, 500, 1000},
        {&AppSettings::kissKaCheckMs, 600001, 600000}, {&AppSettings::kissN2Max, 0, 1},
        {&AppSettings::kissN2Max, 1, 1},        {&AppSettings::kissN2Max, 50, 50},
        {&AppSettings::kissN2Max, 51, 50},      {&AppSettings::beaconInterval, 0, 1},
        {&AppSettings::beaconInterval, 1, 1},   {&AppSettings::beaconInterval, 99999, 99999},
        {&AppSettings::messageBoardMaxPacketSize, 0, 250}, {&AppSettings::messageBoardMaxPacketSize, 1, 32},
        {&AppSettings::messageBoardMaxPacketSize, 31, 32}, {&AppSettings::messageBoardMaxPacketSize, 32, 32},
        {&AppSettings::messageBoardMaxPacketSize, 255, 255}, {&AppSettings::messageBoardMaxPacketSize, 256, 256},
        {&AppSettings::messageBoardMaxPacketSize, 300, 256},
        // Not clamped at all.
        {&AppSettings::kissP, 9999, 9999},      {&AppSettings::soundVolume, 500, 500},
        {&AppSettings::fontSize, 0, 0},
    };
    for (const auto& c : cases) {
        AppSettings s;
        s.*c.field = c.in;
        apply_read_clamps(s);
        EXPECT_EQ(s.*c.field, c.out) << "in " << c.in;
    }
}

TEST(SettingsClamps, RelativeFontSizesUseClampedAppFontSize) {
    struct Case {
        std::uint32_t app;
        std::int32_t conn;
        std::int32_t out;
    };
    // A value of 5 or less is already a difference from the app font size; a larger one is an
    // absolute size and is turned into a difference. Either way the result is held within -5 to 5.
    // With app size 18, 16 gives -2, 30 gives 12 and is cut to 5, and 6 gives -12 and is cut to
    // -5. The app size has to be clamped first: 20 against an unclamped 0 would end as 5 instead
    // of 2.
    const std::vector<Case> cases = {
        {18, 16, -2}, {18, 30, 5}, {18, 6, -5}, {18, 5, 5}, {18, -9, -5}, {18, -5, -5},
        {0, 20, 2},    // app 0 clamps to 18 first
        {40, 28, 3},   // app 40 clamps to 25 first
    };
    for (const auto& c : cases) {
        AppSettings s;
        s.appFontSize = c.app;
        s.connFontSize = c.conn;
        s.unprotoFontSize = c.conn;
        apply_read_clamps(s);
        EXPECT_EQ(s.connFontSize, c.out) << c.app << "/" << c.conn;
        EXPECT_EQ(s.unprotoFontSize, c.out) << c.app << "/" << c.conn;
    }
}

TEST(SettingsNormalize, ColoursAndThemes) {
    // A colour survives only as # and six hex digits, and is made upper case. The short form, the
    // trailing space, the non-hex letters and the missing # each empty their own slot without
    // touching the others. Theme names are matched exactly, so "Dark" is dropped, while a known
    // theme without colours stays.
    std::optional<UnprotoColorMap> map = UnprotoColorMap{
        {"dark", colors("#abc", "#a1b2c3", "#A1B2C3 ", "#GGGGGG", "a1b2c3d")},
        {"Dark", colors("#000000")},
        {"sepia", colors()},
        {"synthwave", colors({}, {}, {}, {}, {}, "#fFfFfF")},
    };
    normalize_unproto_colors(map);
    ASSERT_TRUE(map.has_value());
    const UnprotoColorMap expected = {
        {"dark", colors({}, "#A1B2C3")},
        {"sepia", colors()},
        {"synthwave", colors({}, {}, {}, {}, {}, "#FFFFFF")},
    };
    EXPECT_EQ(*map, expected);

    // An absent map stays absent and does not become an empty one.
    std::optional<UnprotoColorMap> none;
    normalize_unproto_colors(none);
    EXPECT_FALSE(none.has_value());
}

TEST(ParseCallSsid, Table) {
    struct Case {
        std::string in;
        std::string base;
        std::optional<std::uint8_t> ssid;
    };
    // The split is at the last hyphen, so A-B-12 gives A-B and 12, and N0CALL--1 gives N0CALL- and
    // 1. The number may have a plus sign or leading zeros but must lie within 0 to 15. When the
    // split is refused, the whole text comes back as the base with no number, as for N0CALL-16 and
    // AB-3. Letter case is kept.
    const std::vector<Case> cases = {
        {"N0CALL-7", "N0CALL", 7},  {"N0CALL-+7", "N0CALL", 7}, {"N0CALL-07", "N0CALL", 7},
        {"N0CALL-0", "N0CALL", 0},  {"N0CALL-15", "N0CALL", 15}, {"N0CALL-", "N0CALL-", std::nullopt},
        {"N0CALL-16", "N0CALL-16", std::nullopt}, {"N0CALL-256", "N0CALL-256", std::nullopt},
        {"N0CALL-0000000000007", "N0CALL", 7}, {"A-B-12", "A-B", 12},
        {"N0CALL-1-", "N0CALL-1-", std::nullopt}, {"AB-3", "AB-3", std::nullopt},
        {"ABC-3", "ABC", 3},        {"N0CALL", "N0CALL", std::nullopt}, {"N0CALL-+", "N0CALL-+", std::nullopt},
        {"N0CALL--1", "N0CALL-", 1}, {"N0CALL- 1", "N0CALL- 1", std::nullopt},
        {"n0call-3", "n0call", 3},  {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_call_ssid(c.in), (CallSsid{c.base, c.ssid})) << c.in;
    }
}

class BoardNormalizeTest : public test::DataFolderTest {
protected:
    std::string raw_log() const { return test::read_log(log_file_path("raw")); }
};

TEST_F(BoardNormalizeTest, BoardCallsignCases) {
    struct Case {
        std::string board;
        std::string station;
        std::uint8_t ssid_in;
        std::string board_out;
        std::uint8_t ssid_out;
        std::string logged;  // empty: no log line
    };
    // A number written in the board callsign wins over the separate field: qq0aaa-5 with 1 gives
    // 5. An empty board callsign is filled from the station's, whose own number is dropped and
    // replaced by 1. A refused callsign is cleared and its number also becomes 1. With both
    // callsigns empty, nothing is logged.
    const std::vector<Case> cases = {
        {"  qq0aaa-5 ", "", 1, "QQ0AAA", 5, ""},
        {"", "n0call-3", 7, "N0CALL", 1, ""},
        {"", " w1aw ", 9, "W1AW", 1, ""},
        {"AB-3", "", 4, "", 1, "callsign \"AB-3\" is invalid"},
        {"TOOLONG1", "", 4, "", 1, "callsign \"TOOLONG1\" is invalid"},
        {"", "", 9, "", 1, ""},
        {"QQ0AAA", "", 20, "QQ0AAA", 15, ""},
        {"", "toolong-1", 3, "", 1, "callsign \"TOOLONG\" is invalid"},
        // Named as written: neither quotes nor backslashes are escaped, and
        // bytes that are not UTF-8 are repaired as in every log line.
        {"A\"B", "", 4, "", 1, "callsign \"A\"B\" is invalid"},
        {"A\\B", "", 4, "", 1, "callsign \"A\\B\" is invalid"},
        {"\u00e4b-cdefgh", "", 4, "", 1, "callsign \"\u00c4B-CDEFGH\" is invalid"},
        {"AB\xff", "", 4, "", 1, "callsign \"AB\xef\xbf\xbd\" is invalid"},
    };
    for (const auto& c : cases) {
        // Each case needs an empty log, or a line from an earlier case would break the check that
        // nothing was logged.
        test::remove_log(log_file_path("raw"));
        AppSettings s;
        s.messageBoardCallsign = c.board;
        s.callsign = c.station;
        s.messageBoardSsid = c.ssid_in;
        normalize_message_board(s);
        EXPECT_EQ(s.messageBoardCallsign, c.board_out) << c.board << "/" << c.station;
        EXPECT_EQ(s.messageBoardSsid, c.ssid_out) << c.board << "/" << c.station;
        const auto log = raw_log();
        if (c.logged.empty()) {
            EXPECT_EQ(log, "") << c.board;
        } else {
            // The match runs from the end of the timestamp to the newline, so it covers the whole
            // message.
            EXPECT_NE(log.find("] Message board: " + c.logged +
                               " (use 1-6 letters/numbers) \u2014 board callsign cleared\n"),
                      std::string::npos)
                << log;
        }
    }
}

TEST_F(BoardNormalizeTest, SysopsAndAliases) {
    AppSettings s;
    s.messageBoardCallsign = "QQ0BBS";
    // Entries are trimmed, made upper case and stripped of a valid number, and blank ones are
    // dropped. 16 is out of range, so QQ0CCC-16 keeps its ending. The aliases keep the space after
    // the comma.
    s.messageBoardSysops = " qq0aaa-1, ,qq0bbb , qq0ccc-16";
    s.messageBoardPublicAliases = "  all, qst ";
    normalize_message_board(s);
    EXPECT_EQ(s.messageBoardSysops, "QQ0AAA,QQ0BBB,QQ0CCC-16");
    EXPECT_EQ(s.messageBoardPublicAliases, "ALL, QST");

    // Blank entries go, but duplicates stay.
    s.messageBoardSysops = "a,a,,";
    normalize_message_board(s);
    EXPECT_EQ(s.messageBoardSysops, "A,A");
}

TEST_F(BoardNormalizeTest, SaveTimeNormalisationLeavesReadClampsAlone) {
    AppSettings s;
    // Reading would turn this 50 into 100 and the font size 2 into 18; saving must leave both as
    // they are.
    s.kissT1Ms = 50;
    s.beaconInterval = 0;
    s.appFontSize = 2;
    s.unprotoColors = UnprotoColorMap{{"dark", colors("#abcdef")}, {"nope", colors()}};
    normalize_for_save(s);
    EXPECT_EQ(s.kissT1Ms, 50u);
    EXPECT_EQ(s.appFontSize, 2u);
    EXPECT_EQ(s.beaconInterval, 1u);
    EXPECT_EQ(*s.unprotoColors, (UnprotoColorMap{{"dark", colors("#ABCDEF")}}));
}

}  // namespace
}  // namespace vyr
