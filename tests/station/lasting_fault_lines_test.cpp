// Faults that every frame or every command meets again while they last (a
// folder where a save's file goes, settings nobody can read): each is told
// in its log once, not once per frame or command, and told again at once
// when it comes back after the write it hindered has worked.
#include <gtest/gtest.h>

#include <functional>

#include "board/interpreter.h"
#include "board/session.h"
#include "board/store.h"
#include "files/daily_log.h"
#include "files/settings_file.h"
#include "station/board_host.h"
#include "station/host.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

// Supplies the means to count lines in a log and to hinder a save. A directory placed at the name
// of a save's temporary file makes that write fail, and removing it lets the next one work.
class LastingFaultLinesTest : public test::DataFolderTest {
protected:
    static std::size_t count_of(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches would count too;
        // the needles used here are long line starts that can't overlap themselves.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    // Entries reach the file through a log writer, so they are flushed before reading; otherwise a
    // line still in the queue would be missed. A category that has not logged yet has no file and
    // reads as empty, which gives a count of 0.
    static std::string log_of(const std::string& category) {
        EXPECT_TRUE(flush_logs()) << "the log writer did not finish in time";
        const auto path = log_file_path(category);
        return std::filesystem::exists(path) ? test::read_file(path) : std::string();
    }
    std::filesystem::path data(const std::string& name) const { return dir.path() / name; }
    void folder_at(const std::string& name) const { std::filesystem::create_directory(data(name)); }
    void no_folder_at(const std::string& name) const { std::filesystem::remove(data(name)); }
};

// Every case passes through two episodes of its fault. With n matching lines beforehand, ten
// failing operations bring the count to n + 1, the mended one leaves it there, and ten more
// failing ones bring it to n + 2. A writer that told each failure would reach n + 10 in the first
// episode, and one that never forgot the fault would stay at n + 1 in the second.
TEST_F(LastingFaultLinesTest, EachIsToldOncePerEpisode) {
    AppSettings good = default_settings();
    good.callsign = "QQ0AAA";
    ASSERT_FALSE(save_settings_file(good));
    BoardStore store = board_store_from_files(dir.path());
    BbsMessage message;
    // The pin command in the last case names this message as "P 5", so it has to exist in the
    // store.
    message.id = 5;
    message.st = "B";
    message.to = "ALL";
    message.from = "QQ0AAA";
    message.date = "03/01/25 10:00:00";
    message.subject = "a bulletin";
    store.messages = {message};
    store.next_id = 6;
    ASSERT_FALSE(save_board_data(store));
    const BoardConfig config{"QQ0BBS-1", {"QQ0SYS"}, {"ALL"}, false};
    auto sysop = BoardSession::open("QQ0SYS");
    const AppHost host(nullptr);

    struct Case {
        std::string what;
        std::string category;
        std::string line;  // the start of the line
        // `fault` puts the obstacle in place, `meet` runs the operation that runs into it, and
        // `mend` clears the way. Only a `meet` after `mend` lets the program notice that the fault
        // is over, which is why the loop calls both.
        std::function<void()> fault, mend, meet;
    };
    const std::vector<Case> cases = {
        {"settings nobody can read, at every frame", "raw", "Message board: settings unreadable (",
         [&] {
             // The temporary file and the backup are damaged as well, so that no readable copy is
             // left to repair the settings from.
             for (const char* name : {"settings.json", "settings.json.tmp", "settings.json.bak"})
                 test::write_file(data(name), "{ not json");
             // Older than a writer's pause, so the loads do not wait for one.
             std::filesystem::last_write_time(data("settings.json"),
                                               std::filesystem::file_time_type::clock::now() - std::chrono::seconds(3));
         },
         [&] { ASSERT_FALSE(save_settings_file(good)); },
         [&] { (void)board_listener_config(host); }},
        {"the settings backup's copy, at every save", "settings",
         "settings.json.bak not replaced, the older backup is kept: ", [&] { folder_at("settings.json.bak.tmp"); },
         [&] { no_folder_at("settings.json.bak.tmp"); }, [&] { ASSERT_FALSE(save_settings_file(good)); }},
        {"the heard list's save, at every connect", "raw", "Message board: heard save failed: ",
         [&] { folder_at("pbbs_heard.json.tmp"); }, [&] { no_folder_at("pbbs_heard.json.tmp"); },
         [&] { record_heard(store, "QQ0CCC"); }},
        {"the board's save, at every command that changes it", "raw", "Message board: pin save failed: ",
         [&] { folder_at("pbbs_data.json.tmp"); }, [&] { no_folder_at("pbbs_data.json.tmp"); },
         [&] { (void)board_process_command(sysop, "P 5", store, config); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto told = [&] { return count_of(log_of(c.category), c.line); };
        // Counted afresh for each case, since several cases write to the same "raw" log and only
        // the increase matters.
        const auto before = told();
        c.fault();
        for (int i = 0; i < 10; ++i) c.meet();
        EXPECT_EQ(told(), before + 1) << log_of(c.category);
        c.mend();
        c.meet();
        EXPECT_EQ(told(), before + 1) << "nothing to tell once the write works";
        c.fault();
        for (int i = 0; i < 10; ++i) c.meet();
        EXPECT_EQ(told(), before + 2) << "the fault came back: told at once";
        // Ends the second episode too, so the next case starts with working files: the backup
        // case, for one, needs its settings saves to succeed.
        c.mend();
        c.meet();
    }
}

}  // namespace
}  // namespace vyr
