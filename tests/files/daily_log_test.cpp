/*
 * Writes entries through the daily log functions and reads the files back, one file per category
 * and day. Much of it concerns loss: an entry that cannot be written is dropped whole and counted,
 * and the count appears as one line in the raw log once writing works again. The loss tests flush
 * before they lift a fault, so that entries still on their way meet it. The clock and the folder
 * settings are shared state, which the tests that change them reset.
 */
#include "files/daily_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "files/data_dir.h"
#include "files/log_writer.h"
#include "files/file_write.h"
#include "support/data_folder.h"
#include "support/full_disk.h"

namespace vyr {
namespace {

using test::read_file;
using test::read_log;

class DailyLogTest : public test::DataFolderTest {};

TEST_F(DailyLogTest, FileNameIsDateFirstThenCategory) {
    const auto name = log_file_path("raw").filename().string();
    // The six digits are year, month and day, two each: 14 March 2025 gives 250314_raw.log, so
    // names sort by date.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{6}_raw\.log)"))) << name;
    EXPECT_EQ(log_file_path("raw").parent_path(), logs());
}

TEST_F(DailyLogTest, AppendLogLineAppendsOneLfTerminatedEntry) {
    append_log_line("admin", "first");
    append_log_line("admin", "second");
    // append_log_line adds the line feed but no time stamp; log_raw puts a stamp in front of its
    // text.
    EXPECT_EQ(read_log(log_file_path("admin")), "first\nsecond\n");
}

TEST_F(DailyLogTest, LogRawStampsTimeAndKeepsEmptyText) {
    log_raw("link up");
    // An empty text still makes an entry: the stamp, one space and the line end, which is why the
    // pattern below ends in a space.
    log_raw("");
    const auto text = read_log(log_file_path("raw"));
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] link up\n\[\d\d:\d\d:\d\d\.\d{3}\] \n)")))
        << text;
}

// A raw-log line is one line whatever its text holds; a page's text keeps
// its line ends (its continuation lines come indented) and nothing else
// that could move the cursor.
TEST_F(DailyLogTest, TextFromOutsideCannotForgeALine) {
    // Unescaped, the line feed would start a second line with a believable stamp. It is written as
    // the four characters \x0a, and the escape byte as \x1b, which leaves "[2K" as harmless plain
    // text.
    log_raw("Message board: QQ0USR\n[12:00:00.000] FORGED connected to board callsign\x1b[2K");
    append_log_line("connected", "[t] RX: one\n  two\r\x1b]0;title\x07 \u2028end");
    const auto raw = read_log(log_file_path("raw"));
    EXPECT_TRUE(std::regex_match(raw, std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] Message board: QQ0USR\\x0a\[12:00:00\.000\])"
                                                 R"( FORGED connected to board callsign\\x1b\[2K\n)")))
        << raw;
    EXPECT_EQ(read_log(log_file_path("connected")), "[t] RX: one\n  two\\x0d\\x1b]0;title\\x07 \\u2028end\n");
}

TEST_F(DailyLogTest, LogRawBytesWritesHexAndPrintableLines) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string label;
        std::string line1_tail;
        std::string line2;
    };
    const std::vector<Case> cases = {
        {{0x41, 0x20, 0x7F, 0x80, 0xFF, 0x0D}, "KISS RX", "KISS RX  41 20 7F 80 FF 0D",
         std::string(18, ' ') + "|A ....|"},
        {{}, "AGW RX", "AGW RX  ", std::string(17, ' ') + "||"},
    };
    for (const auto& c : cases) {
        // Each case starts without a raw log, because the text after the first line feed is
        // compared as a whole.
        test::remove_log(log_file_path("raw"));
        log_raw_bytes(c.bytes, c.label);
        const auto text = read_log(log_file_path("raw"));
        const auto nl = text.find('\n');
        ASSERT_NE(nl, std::string::npos);
        const auto line1 = text.substr(0, nl);
        const auto line2 = text.substr(nl + 1);
        EXPECT_TRUE(std::regex_match(line1, std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] .*)"))) << line1;
        // The stamp takes 15 characters: two brackets, the 12 of hh:mm:ss.mmm and a space.
        EXPECT_EQ(line1.substr(15), c.line1_tail);
        EXPECT_EQ(line2, c.line2 + "\n");
    }
}

// A clock that stands at 23:59:59.999 local time on 14 March 2025 for its
// first reading and has passed midnight for every later one, as a clock
// read twice for one entry could see it.
std::atomic<int> midnight_reads{0};
LogTime midnight_clock() {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025. The -1 in
    // tm_isdst lets mktime work out daylight saving time itself.
    tm.tm_year = 125;
    tm.tm_mon = 2;
    tm.tm_mday = 14;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    const auto last = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(999);
    // The first reading gives 23:59:59.999, and 2 ms more make each later one 00:00:00.001 on the
    // 15th.
    return midnight_reads++ == 0 ? last : last + std::chrono::milliseconds(2);
}

// The stamp and the file name must come from the same clock reading. With a second reading for the
// name, a line stamped 23:59:59.999 would land in 250315_raw.log.
TEST_F(DailyLogTest, AnEntryStampedBeforeMidnightLandsInThatDaysFile) {
    const std::function<void()> entries[] = {
        [] { log_raw("x"); },
        [] { log_raw_bytes(std::vector<std::uint8_t>{0x41}, "KISS RX"); },
    };
    const std::string expected[] = {
        "[23:59:59.999] x\n",
        "[23:59:59.999] KISS RX  41\n                  |A|\n",
    };
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        std::filesystem::remove_all(logs());
        std::filesystem::create_directory(logs());
        // Set back for each entry, or the second one would see only times after midnight.
        midnight_reads = 0;
        testing_only::set_log_clock(&midnight_clock);
        entries[i]();
        testing_only::set_log_clock(nullptr);
        EXPECT_EQ(read_log(logs() / "250314_raw.log"), expected[i]) << i;
        EXPECT_FALSE(std::filesystem::exists(logs() / "250315_raw.log")) << i;
    }
}

// Both ways entries reach the writer: one at a time, and gathered by a
// LogBatch as a receive loop gathers a read's entries.
struct EntryMaker {
    const char* name;
    std::function<void(std::string_view category, std::string_view line)> append;
};

std::vector<EntryMaker> entry_makers() {
    return {
        {"one at a time", [](std::string_view category, std::string_view line) { append_log_line(category, line); }},
        {"gathered",
         [](std::string_view category, std::string_view line) {
             // The batch needs a name: a temporary would end at its semicolon, before the entry is
             // made. As a local it ends after append_log_line and hands over what it gathered.
             const LogBatch batch;
             append_log_line(category, line);
         }},
    };
}

using test::lost_line;

TEST_F(DailyLogTest, AnEntryIsWrittenWholeOrNotAtAllAndTheLossIsToldOnce) {
    for (const auto& writer : entry_makers()) {
        SCOPED_TRACE(writer.name);
        std::filesystem::remove_all(logs());
        std::filesystem::create_directory(logs());
        writer.append("admin", "first");
        ASSERT_TRUE(flush_logs());
        {
            test::FullDisk full(4096);  // a 10 kB entry is cut at 4,096 bytes
            writer.append("admin", std::string(10000, 'x'));
            // Both flushes belong inside the block. An entry still waiting when the disk has room
            // again would be written, and the count below would fall short of 2.
            ASSERT_TRUE(flush_logs());
            writer.append("admin", "also lost");
            ASSERT_TRUE(flush_logs());
        }
        // The part of the big entry that fitted must be gone again, or "next" would be glued to a
        // torn line.
        EXPECT_EQ(read_log(log_file_path("admin")), "first\n");
        writer.append("admin", "next");
        EXPECT_EQ(read_log(log_file_path("admin")), "first\nnext\n");
        std::smatch m;
        const auto raw = read_log(log_file_path("raw"));
        ASSERT_TRUE(std::regex_match(raw, m, lost_line)) << raw;
        // The cut entry and the one after it are two losses told in a single line.
        EXPECT_EQ(m[1], "2");
        writer.append("admin", "later");
        EXPECT_EQ(read_log(log_file_path("raw")), raw) << "told once";
    }
}

TEST_F(DailyLogTest, ALinkPlantedWithTodaysNameIsNotFollowed) {
    test::TempDir outside;
    const auto target = outside / "target";
    test::write_file(target, "untouched\n");
    for (const auto& writer : entry_makers()) {
        SCOPED_TRACE(writer.name);
        // The links and logs of the previous round go away, so both ways of writing start from the
        // same state.
        std::filesystem::remove_all(logs());
        std::filesystem::create_directory(logs());
        std::filesystem::create_symlink(target, log_file_path("unproto"));
        writer.append("unproto", "frame");
        EXPECT_EQ(read_log(target), "untouched\n");
        writer.append("raw", "link up");
        std::filesystem::remove(log_file_path("unproto"));
        // With the link gone the same name works again at once: the earlier refusal does not shut
        // the category for the day.
        writer.append("unproto", "frame again");
        EXPECT_EQ(read_log(log_file_path("unproto")), "frame again\n");
        std::smatch m;
        const auto raw = read_log(log_file_path("raw"));
        // The notice stands after the raw log's own entry, so the text is split at the first line
        // feed and only the rest is matched.
        const auto nl = raw.find('\n');
        ASSERT_NE(nl, std::string::npos) << raw;
        EXPECT_EQ(raw.substr(0, nl), "link up");
        const auto told = raw.substr(nl + 1);
        ASSERT_TRUE(std::regex_match(told, m, lost_line)) << raw;
        EXPECT_EQ(m[1], "1");
        // A single loss is told in the singular.
        EXPECT_EQ(m[2], "entry");
    }
}

TEST_F(DailyLogTest, MissingLogFolderLosesEntriesAndTellsWhenItIsBack) {
    std::filesystem::remove_all(logs());
    append_log_line("raw", "lost");
    log_raw_bytes(std::vector<std::uint8_t>{1, 2}, "KISS RX");
    ASSERT_TRUE(flush_logs());
    // The writer does not make a missing log folder itself; the entries are lost instead.
    EXPECT_FALSE(std::filesystem::exists(logs()));
    std::filesystem::create_directory(logs());
    // An entry of another category is enough to bring the notice into the raw log.
    append_log_line("admin", "back");
    const auto raw = read_log(log_file_path("raw"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(raw, m, lost_line)) << raw;
    // Losses are counted by entry, not by line: log_raw_bytes makes two lines but adds one, so the
    // total is 1 + 1 = 2.
    EXPECT_EQ(m[1], "2");
}

TEST(LogFolderUnset, EntriesGoToTemporaryFolder) {
    // With the cells emptied no log folder is set, so the path falls back to the system's
    // temporary folder. No guard cleans up there, hence the remove at the end.
    testing_only::reset_folder_cells();
    const auto path = log_file_path("vyr-test-category");
    EXPECT_EQ(path.parent_path(), std::filesystem::temp_directory_path());
    append_log_line("vyr-test-category", "x");
    EXPECT_EQ(test::read_log(path), "x\n");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vyr
