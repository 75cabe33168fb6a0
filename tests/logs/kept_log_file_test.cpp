/*
 * Each test drives a log writer that keeps its file open between entries, then reads the day's
 * file back to see what reached the disk. The bytes are compared with those of a writer called
 * afresh for every entry, and /proc/self/fd shows whether the file is still held. The later tests
 * disturb what an open descriptor depends on: the date, the file itself, the folder setting and
 * the folder. In each of these the next append must land in the file that the current name leads
 * to.
 */
#include "files/kept_log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "support/data_folder.h"

namespace vyr {
namespace {

using test::read_file;

class KeptLogFileTest : public test::DataFolderTest {};

// Fields of std::tm are offset: 2025, 3, 14 is stored as 125, 2, 14. With tm_isdst at -1, mktime
// works out daylight saving itself, and noon stays far from both midnights, so the local date is
// the one asked for.
LogTime local_noon(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// How many of this process's descriptors lead to `path`.
int open_descriptors_of(const std::filesystem::path& path) {
    int count = 0;
    std::error_code ec;
    // Given an error code, a directory that can't be opened yields an empty range, so the count is
    // 0 instead of an exception. An expected 0 therefore also passes where /proc is absent, while
    // an expected 1 fails.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        // The link's text is compared as it stands, so `path` must be absolute and free of
        // symlinks. A descriptor that isn't a file, such as a socket, simply doesn't match.
        if (std::filesystem::read_symlink(entry.path(), link_ec) == path) ++count;
    }
    return count;
}

TEST_F(KeptLogFileTest, WritesTheSameBytesAsTheOpenPerEntryWriter) {
    const auto day = local_noon(2025, 3, 14);
    const std::string entries[] = {"[12:00:00.000] KISS RX  C0\n                   |.|\n", "a\nb\n", "", "last\n"};
    {
        KeptLogFile kept("kept");
        for (const auto& e : entries) {
            kept.append(e, day);
            append_log_text("fresh", e, day);
        }
        // Open between entries: nothing but the writer holds it.
        EXPECT_EQ(open_descriptors_of(logs() / "250314_kept.log"), 1);
    }
    EXPECT_EQ(open_descriptors_of(logs() / "250314_kept.log"), 0);
    EXPECT_EQ(read_file(logs() / "250314_kept.log"), read_file(logs() / "250314_fresh.log"));
    // The third entry is empty and must add nothing, not even a line break, so it has no part in
    // the sum.
    EXPECT_EQ(read_file(logs() / "250314_kept.log"), entries[0] + entries[1] + entries[3]);
}

TEST_F(KeptLogFileTest, MovesToTheNextDaysFileAndClosesThePrevious) {
    KeptLogFile kept("raw");
    kept.append("first\n", local_noon(2025, 3, 14));
    kept.append("second\n", local_noon(2025, 3, 15));
    kept.append("third\n", local_noon(2025, 3, 15));
    EXPECT_EQ(read_file(logs() / "250314_raw.log"), "first\n");
    EXPECT_EQ(read_file(logs() / "250315_raw.log"), "second\nthird\n");
    EXPECT_EQ(open_descriptors_of(logs() / "250314_raw.log"), 0);
}

TEST_F(KeptLogFileTest, AFileDeletedOrMovedByHandIsCreatedAnew) {
    const auto day = local_noon(2025, 3, 14);
    const auto file = logs() / "250314_raw.log";
    const std::function<void()> take_away[] = {
        [&] { std::filesystem::remove(file); },
        [&] { std::filesystem::rename(file, logs() / "old.log"); },
    };
    for (const auto& away : take_away) {
        KeptLogFile kept("raw", std::chrono::milliseconds(0));
        kept.append("before\n", day);
        away();
        kept.append("after\n", day);
        EXPECT_EQ(read_file(file), "after\n");
        // Without this the second round would append "before" behind the first round's "after",
        // and old.log would hold both lines at the end.
        std::filesystem::remove(file);
    }
    EXPECT_EQ(read_file(logs() / "old.log"), "before\n");
}

// A writer kept open across a change of the process's log folder (tests
// fix one per case) writes to the new folder, whether fixed or not.
TEST_F(KeptLogFileTest, FollowsTheLogFolderWhenItIsFixedAnew) {
    const auto day = local_noon(2025, 3, 14);
    KeptLogFile kept("raw");
    kept.append("first\n", day);
    test::TempDir other;
    testing_only::reset_folder_cells();
    set_log_dir(other.path());
    kept.append("second\n", day);
    EXPECT_EQ(read_file(logs() / "250314_raw.log"), "first\n");
    EXPECT_EQ(read_file(other.path() / "250314_raw.log"), "second\n");
}

TEST_F(KeptLogFileTest, AMissingFolderLosesEntriesUntilItIsBack) {
    const auto day = local_noon(2025, 3, 14);
    KeptLogFile kept("raw");
    std::filesystem::remove_all(logs());
    kept.append("lost\n", day);
    // An append must not create the log folder itself; the entry is dropped instead.
    EXPECT_FALSE(std::filesystem::exists(logs()));
    std::filesystem::create_directory(logs());
    kept.append("kept\n", day);
    EXPECT_EQ(read_file(logs() / "250314_raw.log"), "kept\n");
}

}  // namespace
}  // namespace vyr
