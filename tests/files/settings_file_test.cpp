/*
 * Exercises saving, loading and self-repair of the settings record on real files in a test folder:
 * the main JSON file, the .tmp a save writes through and the .bak it leaves behind. A test lays
 * files down by hand or by a save, loads, then checks the answer, what lies on disk and the
 * settings log. The callsign marks which file a record came from. Two tests swap the rename
 * function for a failing one and must put it back before they go on. The last tests run saves and
 * loads from several threads and load through the host.
 */
#include "files/settings_file.h"

#include <gtest/gtest.h>

#include "support/theme_colors.h"

#include <cerrno>
#include <random>
#include <thread>

#include "station/host.h"
#include "files/daily_log.h"
#include "support/data_folder.h"

#include "support/settings_print.h"

namespace vyr {
namespace {

using test::colors;

using test::read_file;

// The file names are spelled out here rather than asked of the code under test, so a changed name
// on disk shows up as a failure.
class SettingsFileTest : public test::DataFolderTest {
protected:
    std::filesystem::path main() const { return dir / "settings.json"; }
    std::filesystem::path tmp() const { return dir / "settings.json.tmp"; }
    std::filesystem::path bak() const { return dir / "settings.json.bak"; }
    // Compared as a whole text in these tests, so an extra line fails them just as a missing one
    // does.
    std::string settings_log() const { return test::read_log(log_file_path("settings")); }
    // A change by hand.
    void write_file(const std::filesystem::path& path, const std::string& content) {
        // The qualifier is needed: inside the class a plain write_file would find this method
        // itself and recurse without end.
        test::write_file(path, content);
    }
    // As if the file had been written a while ago, by a writer long done.
    static void date_back(const std::filesystem::path& path) {
        // Three seconds lies beyond the two within which a main file may still count as being
        // written, so a load is free to repair it.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(3));
    }

    // The indent of 2 has to match what a save writes, since the round trip test compares the two
    // texts byte for byte.
    static std::string text_of(const AppSettings& s) { return settings_to_json(s).dump(2); }
    static AppSettings with_callsign(const std::string& call) {
        auto s = default_settings();
        s.callsign = call;
        return s;
    }
    // An error becomes a text no test uses as a callsign, so a failed load shows as an ordinary
    // mismatch instead of an exception from std::get.
    static std::string callsign_of(const SettingsLoad& load) {
        const auto* s = std::get_if<AppSettings>(&load);
        return s ? s->callsign : "<error>";
    }
};

TEST_F(SettingsFileTest, SaveThenLoadRoundTripsThroughPrettyText) {
    auto s = with_callsign("N0CALL");
    s.messageBoardCallsign = "N0BBS";  // already normalised, so the read changes nothing
    s.unprotoColors = UnprotoColorMap{{"dark", colors("#ABCDEF")}};
    ASSERT_FALSE(save_settings_file(s));
    const auto text = read_file(main());
    EXPECT_EQ(text, text_of(s));
    // The 24 characters are the brace and newline (2), the indent (2), the quoted key (10), colon
    // and space (2), the quoted value (7) and the comma. Keys sorted by name would put "callsign"
    // ahead of "protocol" and fail here.
    EXPECT_EQ(text.substr(0, 24), "{\n  \"protocol\": \"AGWPE\",");
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(std::get<AppSettings>(load_settings_file()), s);
    // The temporary file is renamed to the main name, so a completed save leaves none behind.
    EXPECT_FALSE(std::filesystem::exists(tmp()));
    EXPECT_FALSE(std::filesystem::exists(bak())) << "first save has nothing to back up";
}

TEST_F(SettingsFileTest, ReadAppliesClampsAndNormalisation) {
    // One value for each rule: 50 is raised to the lower limit of 100, the board callsign is
    // trimmed, put in capitals and split so that "-5" becomes the SSID, and the empty colour entry
    // is dropped. Keys left out take their defaults.
    write_file(main(), R"({"kissT1Ms":50,"messageBoardCallsign":" qq0aaa-5 ","unprotoColors":{"Dark":{}}})");
    const auto s = std::get<AppSettings>(load_settings_file());
    EXPECT_EQ(s.kissT1Ms, 100u);
    EXPECT_EQ(s.messageBoardCallsign, "QQ0AAA");
    EXPECT_EQ(s.messageBoardSsid, 5);
    EXPECT_TRUE(s.unprotoColors->empty());
    EXPECT_EQ(s.unprotoIgnoredDestinations, "NODES BEACON ID");
    EXPECT_EQ(settings_log(), "") << "a readable main file is neither repaired nor logged";
}

TEST_F(SettingsFileTest, SaveCopiesReadableMainByteForByteToBackup) {
    // The odd spacing and the final newline would be lost if the backup were parsed and written
    // out again, so equality proves a plain copy.
    const std::string hand_written = "{ \"callsign\" : \"OLD\" }\n";
    write_file(main(), hand_written);
    ASSERT_FALSE(save_settings_file(with_callsign("NEW")));
    EXPECT_EQ(read_file(bak()), hand_written);
    EXPECT_EQ(callsign_of(read_settings_file(main())), "NEW");
}

TEST_F(SettingsFileTest, SaveOverUnparsableMainKeepsOlderBackup) {
    write_file(bak(), text_of(with_callsign("GOOD")));
    // Valid JSON, but not a record the load accepts. Copying it to .bak would destroy the one good
    // version, so the save must test the main file as a record and not merely as JSON.
    write_file(main(), R"({"protocol":"TCP"})");
    ASSERT_FALSE(save_settings_file(with_callsign("NEW")));
    EXPECT_EQ(callsign_of(read_settings_file(bak())), "GOOD");
}

TEST_F(SettingsFileTest, SelfRepairTable) {
    enum class F { Absent, Good, Corrupt };
    struct Case {
        F main, tmp, bak;
        std::string result;  // callsign, or "Missing" / "Failed"
        std::string log;
    };
    // The rows fix the order main, .tmp, .bak: with main absent and both copies good, .tmp wins.
    // They also fix the error kind when nothing can be read: an absent main is Missing even beside
    // corrupt copies, while a corrupt main is Failed.
    const std::vector<Case> cases = {
        {F::Good, F::Good, F::Good, "MAIN", ""},
        {F::Absent, F::Good, F::Good, "TMP", "self-heal: settings.json missing \u2014 restored from .tmp\n"},
        {F::Absent, F::Corrupt, F::Good, "BAK", "self-heal: settings.json missing \u2014 restored from .bak\n"},
        {F::Corrupt, F::Good, F::Absent, "TMP", "self-heal: settings.json corrupt \u2014 restored from .tmp\n"},
        {F::Corrupt, F::Absent, F::Good, "BAK", "self-heal: settings.json corrupt \u2014 restored from .bak\n"},
        {F::Absent, F::Corrupt, F::Corrupt, "Missing", ""},
        {F::Absent, F::Absent, F::Absent, "Missing", ""},
        {F::Corrupt, F::Corrupt, F::Corrupt, "Failed", ""},
    };
    // Removes the file first because the cases share one folder: a file left or promoted by the
    // case before would otherwise stand in for an Absent one.
    const auto place = [this](const std::filesystem::path& p, F f, const std::string& call) {
        std::filesystem::remove(p);
        if (f == F::Good) write_file(p, text_of(with_callsign(call)));
        if (f == F::Corrupt) write_file(p, R"({"callsign": "HALF)");
    };
    for (const auto& c : cases) {
        place(main(), c.main, "MAIN");
        place(tmp(), c.tmp, "TMP");
        place(bak(), c.bak, "BAK");
        test::remove_log(log_file_path("settings"));
        const auto main_before = read_file(main());
        // A main file written within the last two seconds may still be being
        // written; these cases look at one that was written earlier.
        if (c.main == F::Corrupt) date_back(main());

        const auto load = load_settings_file();
        // One digit per file in the order main, .tmp, .bak, with 0 absent, 1 good and 2 corrupt:
        // "021" is the case restored from .bak because main is absent and .tmp corrupt.
        const auto label = std::to_string(static_cast<int>(c.main)) + std::to_string(static_cast<int>(c.tmp)) +
                           std::to_string(static_cast<int>(c.bak));
        if (c.result == "Missing" || c.result == "Failed") {
            ASSERT_TRUE(std::holds_alternative<SettingsError>(load)) << label;
            const auto& err = std::get<SettingsError>(load);
            if (c.result == "Missing") {
                EXPECT_EQ(err.kind, SettingsErrorKind::Missing) << label;
                EXPECT_FALSE(std::filesystem::exists(main())) << label;
            } else {
                EXPECT_EQ(err.kind, SettingsErrorKind::Failed) << label;
                EXPECT_EQ(err.message, "Failed to parse settings: main, .tmp, and .bak all unreadable");
                EXPECT_EQ(read_file(main()), main_before) << "an unreadable main file is left alone";
            }
        } else {
            EXPECT_EQ(callsign_of(load), c.result) << label;
            // Reads the main file alone, without repair, so this shows that the restored record
            // reached the disk and was not just returned.
            EXPECT_EQ(callsign_of(read_settings_file(main())), c.result) << "main promoted " << label;
        }
        EXPECT_EQ(settings_log(), c.log) << label;
    }
}

// An editor that saves in place truncates the file before it writes it: a
// load that catches the file empty is answered from the backup but must not
// put the backup over the edit that is about to land.
TEST_F(SettingsFileTest, AMainFileCaughtWhileBeingWrittenIsNotRepairedOverTheEdit) {
    write_file(bak(), text_of(with_callsign("BAK")));
    write_file(main(), "");
    test::remove_log(log_file_path("settings"));

    EXPECT_EQ(callsign_of(load_settings_file()), "BAK");
    EXPECT_EQ(read_file(main()), "") << "the file being written is left to its writer";
    // A writer held between its two steps on a busy machine: an emptied
    // file is still taken as being written well past the clock's tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(callsign_of(load_settings_file()), "BAK");
    EXPECT_EQ(read_file(main()), "");
    EXPECT_EQ(settings_log(), "");

    write_file(main(), text_of(with_callsign("EDIT")));
    EXPECT_EQ(callsign_of(load_settings_file()), "EDIT");

    // Still unreadable once its writer is long done: repaired as before.
    write_file(main(), R"({"callsign": "HALF)");
    // Without the older time the half-written text would count as an edit in progress: the load
    // would still answer BAK, but the main file would stay as it is and nothing would be logged.
    date_back(main());
    EXPECT_EQ(callsign_of(load_settings_file()), "BAK");
    EXPECT_EQ(callsign_of(read_settings_file(main())), "BAK");
    EXPECT_EQ(settings_log(), "self-heal: settings.json corrupt \u2014 restored from .bak\n");
}

TEST_F(SettingsFileTest, UnreadableFilesNeverCrashTheLoad) {
    // The fixed seed gives the same bytes on each run, so a failing content can be reproduced.
    std::mt19937 rng(7);
    // Besides broken JSON, the list has text that parses but is refused as a record: a repeated
    // key, a port written as 10.0 or 1e2, an unknown protocol. The long run of brackets would
    // exhaust the stack of a parser that recursed at each level without a limit.
    std::vector<std::string> contents = {
        "",
        "{",
        std::string("{\"callsign\":\"A\"") ,
        "\xFF\xFE\x00\x01",
        R"({"callsign":"A","callsign":"B"})",
        R"({"port":10.0})",
        R"({"port":1e2})",
        R"({"protocol":"TCP"})",
        "[]x",
        std::string(100000, '['),
    };
    for (int i = 0; i < 200; ++i) {
        std::string bytes(rng() % 300, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        contents.push_back(bytes);
    }
    const auto good = text_of(with_callsign("GOOD"));
    // The full text ends in its closing brace with no newline after it, so each shorter prefix is
    // incomplete JSON.
    for (std::size_t n = 1; n < good.size(); n += 7) contents.push_back(good.substr(0, n));  // truncated

    for (const auto& content : contents) {
        // Both copies must go before the first load, or the good backup from the round before
        // would answer it and hide the Failed result.
        std::filesystem::remove(tmp());
        std::filesystem::remove(bak());
        write_file(main(), content);
        const auto load = load_settings_file();
        ASSERT_TRUE(std::holds_alternative<SettingsError>(load)) << content.substr(0, 40);
        EXPECT_EQ(std::get<SettingsError>(load).kind, SettingsErrorKind::Failed);
        // With a good backup the same file is repaired.
        write_file(bak(), good);
        EXPECT_EQ(callsign_of(load_settings_file()), "GOOD");
    }
}

TEST_F(SettingsFileTest, OneFileReadErrors) {
    // C3 opens a two-byte UTF-8 sequence and 28 cannot continue one, so the read fails before any
    // parsing.
    write_file(main(), "\xC3\x28{}");
    auto load = read_settings_file(main());
    ASSERT_TRUE(std::holds_alternative<SettingsError>(load));
    EXPECT_EQ(std::get<SettingsError>(load).message, "Failed to read settings: stream did not contain valid UTF-8");

    std::filesystem::remove(main());
    std::filesystem::create_directory(main());
    load = read_settings_file(main());
    ASSERT_TRUE(std::holds_alternative<SettingsError>(load));
    EXPECT_EQ(std::get<SettingsError>(load).message.rfind("Failed to read settings: ", 0), 0u);

    load = read_settings_file(dir / "absent.json");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(load));
    EXPECT_EQ(std::get<SettingsError>(load).kind, SettingsErrorKind::Missing);

    write_file(dir / "dup.json", R"({"port":1,"port":2})");
    load = read_settings_file(dir / "dup.json");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(load));
    EXPECT_EQ(std::get<SettingsError>(load).message, "Failed to parse settings: duplicate key \"port\"");
}

TEST_F(SettingsFileTest, FailingWritesReportTheirTexts) {
    // Root ignores permission bits, so the failures are made with files in
    // the way instead of a read-only folder.
    std::filesystem::create_directory(tmp());
    // A folder at the .tmp name cannot be opened for writing, hence EISDIR. The save stops there,
    // before the main name is touched.
    auto err = save_settings_file(default_settings());
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "Failed to write settings: " + std::generic_category().message(EISDIR));
    EXPECT_FALSE(std::filesystem::exists(main()));
    std::filesystem::remove(tmp());

    write_file(dir / "plain", "x");
    // "plain" is a regular file, so no folder can be made beneath it.
    err = write_settings_atomic(dir / "plain/sub/settings.json", default_settings());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Failed to create settings dir: ", 0), 0u) << *err;

    auto bad = default_settings();
    // The byte FF occurs nowhere in valid UTF-8, so the record cannot be turned into JSON text.
    // The save has to answer with an error text rather than let an exception out.
    bad.callsign = "\xFF";
    err = save_settings_file(bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("Failed to serialize settings: ", 0), 0u) << *err;
}

TEST_F(SettingsFileTest, RenameFailingTwiceIsRestoredFromTempByNextLoad) {
    ASSERT_FALSE(save_settings_file(with_callsign("OLD")));
    // Stands in for rename(), failing as it does with -1 and errno set. The save carries on when
    // .bak cannot be replaced, but gives up when the main file cannot be.
    testing_only::set_rename_function([](const char*, const char*) {
        errno = EXDEV;
        return -1;
    });
    auto err = save_settings_file(with_callsign("NEW"));
    // Put back before the assertions, because a failing ASSERT leaves the test at once and would
    // hand the stub to later tests. The load below also needs a working rename to promote .tmp.
    testing_only::set_rename_function({});
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "Failed to write settings: " + std::generic_category().message(EXDEV));
    // The old main file is gone by the time the save gives up, so NEW exists only in .tmp and the
    // next load has to find it there.
    EXPECT_FALSE(std::filesystem::exists(main()));
    EXPECT_EQ(callsign_of(load_settings_file()), "NEW");
    EXPECT_EQ(settings_log(), "settings.json.bak not replaced, the older backup is kept: " +
                                  std::generic_category().message(EXDEV) +
                                  "\nself-heal: settings.json missing \u2014 restored from .tmp\n");
    EXPECT_EQ(callsign_of(read_settings_file(main())), "NEW");
}

TEST_F(SettingsFileTest, FailedPromoteIsLoggedAndRecordStillReturned) {
    write_file(bak(), text_of(with_callsign("BAK")));
    testing_only::set_rename_function([](const char*, const char*) {
        errno = EIO;
        return -1;
    });
    // Only .bak exists, so the load must promote it and meets the failing rename. The caller still
    // gets the record, since it was read before the promotion.
    const auto load = load_settings_file();
    testing_only::set_rename_function({});
    EXPECT_EQ(callsign_of(load), "BAK");
    // Nothing was restored on disk, so only the failure is told.
    EXPECT_EQ(settings_log(),
              "self-heal promote failed: Failed to write settings: " + std::generic_category().message(EIO) + "\n");
}

TEST_F(SettingsFileTest, ConcurrentSavesAndRepairsLeaveValidFileWithEveryCompletedChange) {
    // Each thread owns one field and increments it under the file lock, as
    // the settings commands do; repairs run alongside. Lost updates or a torn
    // file would show up as a wrong count or an unreadable file.
    ASSERT_FALSE(save_settings_file(default_settings()));
    // Must match the four choices of field below. With 5, threads 3 and 4 would both raise
    // soundVolume, which would end 50 above its default instead of 25.
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                // Held until the round ends, because a save writes the whole record and not one
                // field. Without it, thread 0 could load while kissSlotTime is 3 above its
                // default, thread 1 save it at 4, and thread 0's save put the 3 back.
                const auto lock = lock_settings_file();
                // A load that failed would give the defaults here, and saving them would reset all
                // four counts, so the totals below also catch a single bad load.
                auto s = settings_or_default(load_settings_file());
                auto* field = t == 0 ? &s.kissP : t == 1 ? &s.kissSlotTime : t == 2 ? &s.kissTxdelay : &s.soundVolume;
                *field += 1;
                // A failing ASSERT returns from the lambda only: it ends this thread's rounds and
                // frees the lock, while the other threads go on.
                ASSERT_FALSE(save_settings_file(s));
            }
        });
    }
    // Loads without taking the lock around them, as a reader does. Their results are dropped; a
    // needless repair would show in the log checked at the end.
    threads.emplace_back([] {
        for (int i = 0; i < kRounds; ++i) (void)load_settings_file();
    });
    for (auto& t : threads) t.join();
    // Read directly, once all threads have joined, so that no repair from a copy can hide a
    // damaged main file.
    const auto s = std::get<AppSettings>(read_settings_file(main()));
    const auto d = default_settings();
    EXPECT_EQ(s.kissP, d.kissP + kRounds);
    EXPECT_EQ(s.kissSlotTime, d.kissSlotTime + kRounds);
    EXPECT_EQ(s.kissTxdelay, d.kissTxdelay + kRounds);
    EXPECT_EQ(s.soundVolume, d.soundVolume + kRounds);
    EXPECT_EQ(settings_log(), "") << "no repair was ever needed";
}

TEST_F(SettingsFileTest, HostLoadsThroughTheSettingsFile) {
    auto host = app_host_from_sink(std::make_shared<RecordingSink>());
    EXPECT_EQ(std::get<SettingsError>(host->load_settings()).kind, SettingsErrorKind::Missing);
    ASSERT_FALSE(save_settings_file(with_callsign("HOST")));
    EXPECT_EQ(callsign_of(host->load_settings()), "HOST");
    EXPECT_EQ(settings_or_default(SettingsError{}), default_settings());
}

}  // namespace
}  // namespace vyr
