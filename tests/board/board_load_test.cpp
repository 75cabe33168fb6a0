/*
 * Checks how saved settings become a message board: its name, SSID, sysops, aliases and shared
 * store. One group of tests passes settings directly to the loader; the others save a settings
 * file in the temporary data folder and let the code find it through the host. The steps within a
 * test build on each other, since each save replaces the settings the next call reads.
 */
#include "board/board_load.h"

#include <gtest/gtest.h>

#include "station/board_host.h"
#include "station/host.h"
#include "board/board_json.h"
#include "board_fixture.h"
#include "support/data_folder.h"
#include "files/settings_file.h"

namespace vyr {
namespace {

using test::read_file;
using test::write_file;

class BoardLoadTest : public test::BoardTest {
protected:
    AppSettings board_settings() {
        auto s = default_settings();
        s.messageBoardEnabled = true;
        // Lower case with outer spaces, so the cases that keep this callsign also check trimming
        // and upper-casing.
        s.messageBoardCallsign = " qq0aaa ";
        s.messageBoardSsid = 1;
        return s;
    }
    AppHost host{std::make_shared<RecordingSink>()};
};

TEST_F(BoardLoadTest, ConfigurationFromSettings) {
    // Each case edits a fresh copy of the base settings through change; the remaining fields are
    // the expected board.
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> change;
        std::string callsign, name_shown;
        bool enabled;
        std::uint8_t ssid;
        std::vector<std::string> sysops, aliases;
    };
    // An SSID above 15 is cut to 15, so 20 gives QQ0AAA-15. List entries are trimmed, upper-cased
    // and dropped when blank, and ALL is added at the end if absent: "cq,,qst " becomes CQ, QST,
    // ALL. Without a callsign the board is off even though the switch is on.
    const std::vector<Case> cases = {
        {"plain", [](AppSettings&) {}, "QQ0AAA", "QQ0AAA-1", true, 1, {}, {"ALL"}},
        {"SSID 0 leaves the name bare", [](AppSettings& s) { s.messageBoardSsid = 0; }, "QQ0AAA", "QQ0AAA", true, 0,
         {}, {"ALL"}},
        {"SSID capped", [](AppSettings& s) { s.messageBoardSsid = 20; }, "QQ0AAA", "QQ0AAA-15", true, 15, {}, {"ALL"}},
        {"enabled without callsign", [](AppSettings& s) { s.messageBoardCallsign = "  "; }, "", "MYNODE", false, 1, {},
         {"ALL"}},
        {"switched off", [](AppSettings& s) { s.messageBoardEnabled = false; }, "QQ0AAA", "QQ0AAA-1", false, 1, {},
         {"ALL"}},
        {"aliases",
         [](AppSettings& s) { s.messageBoardPublicAliases = "all, cq"; },
         "QQ0AAA", "QQ0AAA-1", true, 1, {}, {"ALL", "CQ"}},
        {"aliases without ALL", [](AppSettings& s) { s.messageBoardPublicAliases = "cq,,qst "; }, "QQ0AAA",
         "QQ0AAA-1", true, 1, {}, {"CQ", "QST", "ALL"}},
        {"empty aliases", [](AppSettings& s) { s.messageBoardPublicAliases = ""; }, "QQ0AAA", "QQ0AAA-1", true, 1, {},
         {"ALL"}},
        {"sysops with the station appended",
         [](AppSettings& s) {
             // The blank middle entry disappears, and the station's own callsign joins the list as
             // its last sysop.
             s.messageBoardSysops = "qq0aaa, ,QQ0BBB";
             s.callsign = "qq0ccc";
         },
         "QQ0AAA", "QQ0AAA-1", true, 1, {"QQ0AAA", "QQ0BBB", "QQ0CCC"}, {"ALL"}},
        {"station already a sysop",
         [](AppSettings& s) {
             // The station callsign matches the entry once trimmed and upper-cased, so it isn't
             // added twice.
             s.messageBoardSysops = "QQ0CCC-2";
             s.callsign = " qq0ccc-2 ";
         },
         "QQ0AAA", "QQ0AAA-1", true, 1, {"QQ0CCC-2"}, {"ALL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = board_settings();
        c.change(s);
        const auto board = board_load(s, dir.path());
        EXPECT_EQ(board.callsign, c.callsign);
        EXPECT_EQ(board.config.name, c.name_shown);
        EXPECT_EQ(board.enabled, c.enabled);
        // A board has a store exactly when it is enabled, so code using the store has to check for
        // null first.
        EXPECT_EQ(board.store != nullptr, c.enabled);
        EXPECT_EQ(board.ssid, c.ssid);
        EXPECT_EQ(board.config.sysops, c.sysops);
        EXPECT_EQ(board.config.public_aliases, c.aliases);
    }
}

TEST_F(BoardLoadTest, EveryBoardOfTheProcessSharesOneStore) {
    const auto link = board_load(board_settings(), dir.path());
    const auto console = board_load(board_settings(), dir.path());
    ASSERT_TRUE(link.store);
    // Compares the pointers, not the contents: a message stored through one board is at once
    // visible to the other.
    EXPECT_EQ(link.store, console.store);
    write_file(dir.path() / "pbbs_data.json", "{broken");
    // The files now hold a broken text and a backup whose next_id is 30. Still seeing 1 shows that
    // the store in memory is the one in use.
    write_file(dir.path() / "pbbs_data.json.bak", board_data_to_text({}, 30));
    EXPECT_EQ(console.store->lock()->next_id, 1u) << "a store in use is not read again";
}

TEST_F(BoardLoadTest, ListenerFromSettingsFile) {
    EXPECT_FALSE(board_listener_config(host)) << "no settings file";
    // A missing settings file is an ordinary state and is not logged, unlike the unreadable file
    // at the end of this test.
    EXPECT_EQ(test::read_log(log_file_path("raw")), "");

    auto s = board_settings();
    // Switching the board off still yields a listener with its callsign, marked as not enabled.
    s.messageBoardEnabled = false;
    ASSERT_FALSE(save_settings_file(s));
    auto listener = board_listener_config(host);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->callsign, "QQ0AAA");
    EXPECT_EQ(listener->ssid, 1);
    EXPECT_FALSE(listener->enabled);

    // With both the board's and the station's callsign empty, there is no listener at all.
    s.messageBoardCallsign = "";
    s.callsign = "";
    ASSERT_FALSE(save_settings_file(s));
    EXPECT_FALSE(board_listener_config(host));

    write_file(dir.path() / "settings.json", "{broken");
    // Earlier saves may have left a backup, so it is removed to leave the broken file as the only
    // copy.
    std::filesystem::remove(dir.path() / "settings.json.bak");
    EXPECT_FALSE(board_listener_config(host));
    EXPECT_NE(test::read_log(log_file_path("raw")).find("Message board: settings unreadable ("), std::string::npos);
    // The two searches check the start and the end of the log line and leave out the parser's
    // reason between them, so its wording may change.
    EXPECT_NE(test::read_log(log_file_path("raw")).find(") \u2014 board off"), std::string::npos);
}

TEST_F(BoardLoadTest, StationCallsignFromSettingsFile) {
    EXPECT_FALSE(station_callsign_from_settings(host));
    auto s = default_settings();
    // The suffix after the dash becomes the SSID, so " qq0sta-7 " gives QQ0STA and 7. Without a
    // suffix the SSID is 0, and a blank callsign gives nothing.
    const std::vector<std::pair<std::string, std::optional<std::pair<std::string, std::uint8_t>>>> cases = {
        {" qq0sta-7 ", std::pair{std::string("QQ0STA"), std::uint8_t{7}}},
        {"qq0sta", std::pair{std::string("QQ0STA"), std::uint8_t{0}}},
        {"  ", std::nullopt},
    };
    for (const auto& [call, expected] : cases) {
        s.callsign = call;
        ASSERT_FALSE(save_settings_file(s));
        EXPECT_EQ(station_callsign_from_settings(host), expected) << call;
    }
}

TEST_F(BoardLoadTest, ReloadPicksUpTheSettings) {
    MessageBoard board;
    // Reloading without a settings file is valid and leaves the board off and without a store. The
    // same object is reloaded below, so the change comes from the saved file.
    reload_board(board, host);
    EXPECT_FALSE(board.enabled) << "defaults when there are no settings";
    EXPECT_FALSE(board.store);
    ASSERT_FALSE(save_settings_file(board_settings()));
    reload_board(board, host);
    EXPECT_TRUE(board.enabled);
    ASSERT_TRUE(board.store);
    EXPECT_EQ(board.store->lock()->data_file, dir.path() / "pbbs_data.json");
}

}  // namespace
}  // namespace vyr
