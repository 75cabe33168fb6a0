#include "files/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

#include "files/daily_log.h"
#include "files/file_write.h"
#include "files/settings_watch.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

using test::read_file;
using test::read_log;

class LogWriterTest : public test::DataFolderTest {
protected:
    void TearDown() override {
        testing_only::hold_log_writer(false);
        testing_only::set_write_function({});
        testing_only::set_settings_watch_available(true);
        test::DataFolderTest::TearDown();
    }
};

LogTime local_noon(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// How many of this process's descriptors lead into `folder`.
int open_descriptors_in(const std::filesystem::path& folder) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec).parent_path() == folder) ++count;
    }
    return count;
}

using test::lost_line;

// Every write of the daily logs, as the writer hands them to the system.
class WriteRecorder {
public:
    WriteRecorder() {
        testing_only::set_write_function([this](int fd, const void* data, std::size_t size) -> ssize_t {
            {
                std::lock_guard lock(mutex_);
                writes_.emplace_back(static_cast<const char*>(data), size);
            }
            return ::write(fd, data, size);
        });
    }
    ~WriteRecorder() { testing_only::set_write_function({}); }
    std::vector<std::string> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> writes_;
};

// A receive loop's read: each frame's dump, then what its handling logged,
// then the next dump, reach the raw log in that order and in one write;
// another file's entries made meanwhile get a write of their own.
TEST_F(LogWriterTest, ABatchReachesEachFileInOneWriteInTheOrderItsEntriesWereMade) {
    WriteRecorder recorder;
    {
        const LogBatch batch;
        log_raw_bytes(std::vector<std::uint8_t>{0x41}, "KISS RX");
        log_raw("caused by the first");
        append_log_line("settings", "meanwhile");
        {
            const LogBatch inner;  // adds to the outer one
            log_raw_bytes(std::vector<std::uint8_t>{0x42}, "KISS RX");
        }
        EXPECT_TRUE(recorder.writes().empty()) << "nothing leaves before the batch ends";
    }
    const auto raw = read_log(log_file_path("raw"));
    EXPECT_TRUE(std::regex_match(raw, std::regex(R"(\[[^\]]+\] KISS RX  41\n {18}\|A\|\n)"
                                                 R"(\[[^\]]+\] caused by the first\n)"
                                                 R"(\[[^\]]+\] KISS RX  42\n {18}\|B\|\n)")))
        << raw;
    EXPECT_EQ(read_log(log_file_path("settings")), "meanwhile\n");
    const auto writes = recorder.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], raw);
    EXPECT_EQ(writes[1], "meanwhile\n");
}

// The file is chosen when the entry is made, whenever it is written: a batch
// that spans midnight, and entries queued before the log folder is fixed
// anew (tests fix one per case), go where they were made for.
TEST_F(LogWriterTest, AnEntryGoesToTheFolderAndDayOfTheMomentItWasMade) {
    testing_only::hold_log_writer(true);
    {
        const LogBatch batch;
        append_log_line("raw", "before midnight", local_noon(2025, 3, 14));
        append_log_line("raw", "after midnight", local_noon(2025, 3, 15));
    }
    test::TempDir other;
    testing_only::reset_folder_cells();
    set_log_dir(other.path());
    append_log_line("raw", "in the new folder", local_noon(2025, 3, 15));
    testing_only::hold_log_writer(false);
    EXPECT_EQ(read_log(logs() / "250314_raw.log"), "before midnight\n");
    EXPECT_EQ(read_log(logs() / "250315_raw.log"), "after midnight\n");
    EXPECT_EQ(read_log(other.path() / "250315_raw.log"), "in the new folder\n");
}

// Entries made off the receive loops are taken past the queue's bound, up to
// twice it; only what does not fit then is counted and told, and what was
// taken is written whole.
TEST_F(LogWriterTest, AQueueAtItsCeilingCountsWhatItCouldNotTake) {
    const std::string line(64 * 1024, 'x');
    constexpr int kEntries = 160;  // 10 MiB against a ceiling of 8 MiB
    testing_only::hold_log_writer(true);
    for (int i = 0; i < kEntries; ++i) append_log_line("admin", line);
    testing_only::hold_log_writer(false);
    const auto admin = read_log(log_file_path("admin"));
    ASSERT_EQ(admin.size() % (line.size() + 1), 0u);
    const auto written = static_cast<int>(admin.size() / (line.size() + 1));
    EXPECT_LT(written, kEntries);
    EXPECT_GE(static_cast<std::size_t>(written) * (line.size() + 1), kLogQueueCeiling * 9 / 10);
    append_log_line("admin", "next");
    std::smatch m;
    const auto raw = read_log(log_file_path("raw"));
    ASSERT_TRUE(std::regex_match(raw, m, lost_line)) << raw;
    EXPECT_EQ(m[1], std::to_string(kEntries - written));
}

// Files named like today's log that are not a regular file of one name are
// neither followed, written into nor waited on; the entry is counted and
// told in "raw" once the file can be written again.
TEST_F(LogWriterTest, AFilePlantedWithTodaysNameIsRefusedAtOnce) {
    test::TempDir outside;
    const auto target = outside / "target";
    int fifo_reader = -1;
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
    } planted[] = {
        {"symbolic link", [&](const auto& at) { std::filesystem::create_symlink(target, at); }},
        {"hard link", [&](const auto& at) { std::filesystem::create_hard_link(target, at); }},
        {"FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"FIFO with a reader",
         [&](const auto& at) {
             ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
             fifo_reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(fifo_reader, 0);
         }},
        {"folder", [](const auto& at) { std::filesystem::create_directory(at); }},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.what);
        std::filesystem::remove_all(logs());
        std::filesystem::create_directory(logs());
        test::write_file(target, "untouched\n");
        p.plant(log_file_path("unproto"));
        append_log_line("unproto", "frame");
        log_raw("link up");
        ASSERT_TRUE(flush_logs(std::chrono::seconds(2))) << "the writer waits on the planted file";
        EXPECT_EQ(read_file(target), "untouched\n");
        if (fifo_reader >= 0) {
            char byte;
            EXPECT_LE(::read(fifo_reader, &byte, 1), 0) << "nothing went into the FIFO";
            ::close(fifo_reader);
            fifo_reader = -1;
        }
        std::filesystem::remove(log_file_path("unproto"));
        append_log_line("unproto", "frame again");
        EXPECT_EQ(read_log(log_file_path("unproto")), "frame again\n");
        const auto raw = read_log(log_file_path("raw"));
        const auto nl = raw.find('\n');
        ASSERT_NE(nl, std::string::npos) << raw;
        EXPECT_TRUE(raw.substr(0, nl).ends_with("] link up")) << raw;
        std::smatch m;
        const auto told = raw.substr(nl + 1);
        ASSERT_TRUE(std::regex_match(told, m, lost_line)) << raw;
        EXPECT_EQ(m[1], "1");
    }
}

// A file made unwritable for a while, in any category, costs one line that
// tells the exact count once the file takes entries again, however many
// entries it lost and however many other entries were written meanwhile.
TEST_F(LogWriterTest, TheEntriesLostToAFileAreToldOnceWhenItCanBeWrittenAgain) {
    constexpr int kLost = 27;
    for (const char* category : {"raw", "unproto", "connected", "admin", "settings"}) {
        SCOPED_TRACE(category);
        std::filesystem::remove_all(logs());
        std::filesystem::create_directory(logs());
        ASSERT_EQ(::mkfifo(log_file_path(category).c_str(), 0600), 0);
        for (int i = 0; i < kLost; ++i) {
            // A frame's dump in "raw", then the entry of the category, in
            // writes of their own.
            log_raw_bytes(std::vector<std::uint8_t>{0x41}, "KISS RX");
            append_log_line(category, "lost " + std::to_string(i));
            ASSERT_TRUE(flush_logs());
        }
        if (std::string_view(category) != "raw") {
            EXPECT_EQ(read_log(log_file_path("raw")).find("could not be written"), std::string::npos)
                << "told while the file still cannot be written";
        }
        std::filesystem::remove(log_file_path(category));
        append_log_line(category, "back");
        append_log_line(category, "and on");
        const auto file = read_log(log_file_path(category));
        EXPECT_TRUE(file.starts_with("back\n")) << file;
        std::vector<std::string> told;
        std::istringstream lines(read_log(log_file_path("raw")));
        for (std::string line; std::getline(lines, line);)
            if (line.find("could not be written") != std::string::npos) told.push_back(line + "\n");
        ASSERT_EQ(told.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(told[0], m, lost_line)) << told[0];
        // The raw log loses the dumps too.
        EXPECT_EQ(m[1], std::to_string(std::string_view(category) == "raw" ? 2 * kLost : kLost));
    }
}

// The log clock of the test below, stepped by hand.
std::atomic<LogTime> stepped_now{};
LogTime stepped_clock() { return stepped_now.load(); }

// A file that stays unwritable is told about at most once a minute, each
// line with the entries lost since the last one, and the rest once it can
// be written again.
TEST_F(LogWriterTest, ALastingLossIsToldAtMostOnceAMinute) {
    stepped_now = local_noon(2025, 3, 14);
    testing_only::set_log_clock(stepped_clock);
    struct ClockBack {
        ~ClockBack() { testing_only::set_log_clock(nullptr); }
    } clock_back;
    const auto unproto = logs() / "250314_unproto.log";
    const auto raw = logs() / "250314_raw.log";
    ASSERT_EQ(::mkfifo(unproto.c_str(), 0600), 0);
    const auto lose = [&](int count) {
        for (int i = 0; i < count; ++i) {
            log_raw("frame");
            append_log_line("unproto", "lost");
            ASSERT_TRUE(flush_logs());
        }
    };
    const auto told = [&] {
        std::vector<std::string> counts;
        std::istringstream lines(read_log(raw));
        std::smatch m;
        for (std::string line; std::getline(lines, line);)
            if (const auto text = line + "\n"; std::regex_match(text, m, lost_line)) counts.push_back(m[1]);
        return counts;
    };
    lose(3);
    stepped_now = stepped_now.load() + std::chrono::seconds(59);
    lose(2);
    EXPECT_EQ(told(), std::vector<std::string>{});
    stepped_now = stepped_now.load() + std::chrono::seconds(1);
    lose(1);
    EXPECT_EQ(told(), (std::vector<std::string>{"6"}));
    stepped_now = stepped_now.load() + std::chrono::seconds(30);
    lose(4);
    EXPECT_EQ(told(), (std::vector<std::string>{"6"}));
    std::filesystem::remove(unproto);
    append_log_line("unproto", "back");
    EXPECT_EQ(told(), (std::vector<std::string>{"6", "4"}));
    stepped_now = stepped_now.load() + std::chrono::minutes(5);
    append_log_line("unproto", "later");
    EXPECT_EQ(told(), (std::vector<std::string>{"6", "4"})) << "the loss is over";
}

// The writer looks a file up again only when the folder watch reports a
// change: whoever read the watch (the writer itself, or a receive loop just
// before it made its entries) and with no watch at all, a file taken away
// by hand between two entries is never written to unseen.
TEST_F(LogWriterTest, AFileDeletedMovedOrReplacedByHandIsCreatedAnew) {
    const auto day = local_noon(2025, 3, 14);
    const auto file = logs() / "250314_raw.log";
    const struct {
        const char* what;
        std::function<void()> away;
        const char* old_name;  // where the entry before went, if anywhere
    } take_away[] = {
        {"deleted", [&] { std::filesystem::remove(file); }, nullptr},
        {"moved", [&] { std::filesystem::rename(file, logs() / "old.log"); }, "old.log"},
        {"replaced by a rename",
         [&] {
             std::filesystem::rename(file, logs() / "kept.log");
             test::write_file(logs() / "new.log", "");
             std::filesystem::rename(logs() / "new.log", file);
         },
         "kept.log"},
    };
    const struct {
        const char* what;
        std::function<void()> make_entry;
        bool watched;
    } entries[] = {
        {"entry made anywhere", [&] { append_log_line("raw", "after", day); }, true},
        {"entry made right after a read of the watch",
         [&] {
             const SettingsChangesRead read;
             append_log_line("raw", "after", day);
         },
         true},
        {"no watch", [&] { append_log_line("raw", "after", day); }, false},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.what);
        testing_only::set_settings_watch_available(e.watched);
        for (const auto& t : take_away) {
            SCOPED_TRACE(t.what);
            append_log_line("raw", "before", day);
            ASSERT_TRUE(flush_logs());
            t.away();
            e.make_entry();
            EXPECT_EQ(read_log(file), "after\n");
            if (t.old_name) {
                EXPECT_EQ(read_file(logs() / t.old_name), "before\n");
                std::filesystem::remove(logs() / t.old_name);
            }
            std::filesystem::remove(file);
        }
    }
    testing_only::set_settings_watch_available(true);
}

// Files stay open between entries, so an entry costs one write, but never
// more than a few at once.
TEST_F(LogWriterTest, KeepsAFewFilesOpenBetweenEntries) {
    append_log_line("raw", "first");
    ASSERT_TRUE(flush_logs());
    EXPECT_EQ(open_descriptors_in(logs()), 1);
    for (int i = 0; i < 12; ++i) append_log_line("category" + std::to_string(i), "x");
    ASSERT_TRUE(flush_logs());
    EXPECT_EQ(open_descriptors_in(logs()), static_cast<int>(kLogOpenFiles));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(read_file(log_file_path("category" + std::to_string(i))), "x\n") << i;
}

}  // namespace
}  // namespace vyr
