/*
 * Runs the atomic save functions against real files in temporary folders: new text goes to a
 * ".tmp" name beside the target and is then renamed over it. A save returns an optional error,
 * empty on success, whose step tells how far it got, so the tests expect false for a good save.
 * Failing renames are injected through a replaceable rename function, while planted FIFOs, links
 * and folders occupy names the save needs. The remaining tests cover the per-path lock, the
 * metadata probe and a backup whose source is not a regular file.
 */
#include "files/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "support/planted_file.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

using test::read_file;
using test::write_file;

// Being a guard, it clears the function even when an ASSERT leaves the test early. What the
// function captures by reference must outlive the guard. Guards do not nest: the inner one's
// destructor clears the hook for the outer one too.
class RenameFault {
public:
    explicit RenameFault(testing_only::RenameFunction fn) { testing_only::set_rename_function(std::move(fn)); }
    ~RenameFault() { testing_only::set_rename_function({}); }
};

TEST(AtomicFile, WritesPrettyJsonAndLeavesNoTempFile) {
    test::TempDir dir;
    const auto target = dir / "data.json";
    ASSERT_FALSE(write_json_atomic(target, Json{{"a", Json::object()}, {"b", Json::array({1})}}));
    // An empty object stays on one line while a filled array is spread out, with two spaces per
    // level and no line end after the last brace.
    EXPECT_EQ(read_file(target), "{\n  \"a\": {},\n  \"b\": [\n    1\n  ]\n}");
    EXPECT_FALSE(std::filesystem::exists(temp_path_for(target)));
    // The suffix is added to the whole name instead of replacing ".json", so data.json and
    // data.txt would get different temporary files.
    EXPECT_EQ(temp_path_for(target).filename(), "data.json.tmp");
}

TEST(AtomicFile, CreatesParentFoldersOnlyWhenAsked) {
    test::TempDir dir;
    const auto target = dir / "a/b/data.json";
    // Neither "a" nor "a/b" exists. Without the option no folder is attempted, so the failure
    // shows at the temporary file and not as CreateDir.
    auto err = write_text_atomic(target, "x");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, AtomicWriteError::Step::WriteTemp);
    EXPECT_FALSE(write_text_atomic(target, "x", {.create_parent_dirs = true}));
    EXPECT_EQ(read_file(target), "x");
}

TEST(AtomicFile, FailuresNameTheirStepAndKeepTheTarget) {
    test::TempDir dir;
    write_file(dir / "file", "not a folder");
    // "file" is a regular file, so no folder can be made beneath it. Unlike a permission trick,
    // this fails for root as well.
    auto err = write_text_atomic(dir / "file/sub/data.json", "x", {.create_parent_dirs = true});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, AtomicWriteError::Step::CreateDir);
    EXPECT_FALSE(err->message.empty());

    const auto target = dir / "data.json";
    write_file(target, "old");
    // A folder at the temporary name cannot be opened for writing, so the save stops before its
    // rename and the old text stays.
    std::filesystem::create_directory(temp_path_for(target));
    err = write_text_atomic(target, "new");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, AtomicWriteError::Step::WriteTemp);
    EXPECT_EQ(read_file(target), "old");

    // The byte 0xFF never occurs in UTF-8, so the value cannot be turned into JSON text. That
    // happens before any file is opened, hence no temporary file.
    err = write_json_atomic(dir / "other.json", Json("\xFF"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, AtomicWriteError::Step::Serialize);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.json.tmp"));
}

// What holds the temporary file's name is replaced, never opened: a FIFO
// held the save's open for good, a symbolic link or a second name of another
// file had the save overwrite that file.
TEST(AtomicFile, WhatHoldsTheTempNameIsReplacedNeverWrittenThrough) {
    using Plant = void (*)(const std::filesystem::path& temp, const std::filesystem::path& outside);
    const std::pair<const char*, Plant> cases[] = {
        {"a FIFO", [](const auto& temp, const auto&) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
        {"a symbolic link", [](const auto& temp, const auto& outside) { std::filesystem::create_symlink(outside, temp); }},
        {"a second name", [](const auto& temp, const auto& outside) { std::filesystem::create_hard_link(outside, temp); }},
    };
    for (const auto& [name, plant] : cases) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const auto target = dir / "data.json";
        const auto outside = dir / "outside.txt";
        write_file(target, "old");
        write_file(outside, "not the program's");
        plant(temp_path_for(target), outside);

        // Opening a FIFO for writing blocks until a reader comes. The save therefore runs in its
        // own thread, and the test waits at most five seconds for it.
        std::promise<std::optional<AtomicWriteError>> done;
        auto result = done.get_future();
        std::thread writer([&] { done.set_value(write_text_atomic(target, "new")); });
        const bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // A save held by the FIFO is let go, so the thread can end.
        const int reader = finished ? -1 : ::open(temp_path_for(target).c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        // The read end stays open until the writer has ended; closing it sooner could raise
        // SIGPIPE in a save that is writing into the FIFO.
        if (reader >= 0) ::close(reader);
        EXPECT_TRUE(finished) << "the save waited on what holds its temporary name";
        if (!finished) continue;
        EXPECT_FALSE(result.get());
        EXPECT_EQ(read_file(target), "new");
        // A hard link shares its content with outside.txt, so truncating or writing the temporary
        // name in place would show here.
        EXPECT_EQ(read_file(outside), "not the program's");
        EXPECT_FALSE(std::filesystem::exists(temp_path_for(target)));
    }
}

TEST(AtomicFile, FailedRenameRemovesTargetAndRetriesOnce) {
    test::TempDir dir;
    const auto target = dir / "data.json";
    write_file(target, "old");
    int calls = 0;
    {
        // Call one fails with EBUSY, call two does the real rename, so a save that gives up at
        // once leaves the count at 1 and one that succeeds leaves it at 2.
        RenameFault fault([&](const char* from, const char* to) {
            if (++calls == 1) {
                errno = EBUSY;
                return -1;
            }
            return ::rename(from, to);
        });
        EXPECT_FALSE(write_text_atomic(target, "new"));
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read_file(target), "new");
}

TEST(AtomicFile, RenameFailingTwiceReportsAndLeavesNewTextInTemp) {
    test::TempDir dir;
    const auto target = dir / "data.json";
    write_file(target, "old");
    RenameFault fault([](const char*, const char*) {
        // The save takes its message from errno, so the hook has to set it right before returning
        // -1.
        errno = EACCES;
        return -1;
    });
    auto err = write_text_atomic(target, "new");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, AtomicWriteError::Step::Rename);
    EXPECT_EQ(err->message, std::generic_category().message(EACCES));
    // The target was removed to clear the way for the second rename. The temporary file then holds
    // the only copy of the text, which is why this failure must not clean it up.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(read_file(temp_path_for(target)), "new");
}

TEST(AtomicFile, RenameOfVanishedTempNeverRemovesTarget) {
    test::TempDir dir;
    const auto target = dir / "data.json";
    write_file(target, "good");
    // Once the temporary file is gone, a retry has nothing to move into place. Removing the target
    // as after other rename failures would destroy the last good copy.
    RenameFault fault([](const char* from, const char*) {
        std::filesystem::remove(from);  // another writer took the temp file
        errno = ENOENT;
        return -1;
    });
    auto err = write_text_atomic(target, "new");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, AtomicWriteError::Step::Rename);
    EXPECT_EQ(read_file(target), "good");
}

TEST(AtomicFile, LockIsPerPathRecursiveAndExclusive) {
    test::TempDir dir;
    const auto a = dir / "a.json";
    auto held = lock_data_file(a);
    // There is no folder "x", yet both spellings must lead to the same lock. Taking it again on
    // this thread would deadlock if the lock were not recursive.
    auto again = lock_data_file(dir.path() / "x/../a.json");  // same thread: recursive
    std::atomic<bool> other_file_locked{false};
    std::atomic<bool> same_file_locked{false};
    std::thread t1([&] {
        auto l = lock_data_file(dir / "b.json");
        other_file_locked = true;
    });
    std::thread t2([&] {
        auto l = lock_data_file(a);
        same_file_locked = true;
    });
    // Joined while a.json is still held twice: with one lock for all files this join would never
    // return.
    t1.join();
    EXPECT_TRUE(other_file_locked);
    // Gives t2 time to reach the lock. If it starts late, the check below merely proves less; it
    // cannot fail a correct lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(same_file_locked);
    { auto drop = std::move(again); }
    // One of two holds is gone, and a recursive lock is free only after as many releases as
    // acquisitions.
    EXPECT_FALSE(same_file_locked);
    { auto drop = std::move(held); }
    t2.join();
    EXPECT_TRUE(same_file_locked);
}

TEST(AtomicFile, MetadataIsReadableForWhatExists) {
    test::TempDir dir;
    write_file(dir / "f", "");
    EXPECT_FALSE(file_metadata_readable(dir / "missing"));
    EXPECT_TRUE(file_metadata_readable(dir / "f"));
}

// The backup's source is read like every data file: a FIFO at its name
// fails the copy at once, and the older backup stays.
TEST(AtomicFile, ABackupOfWhatIsNoFileFailsAtOnceAndKeepsTheOlderBackup) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "data.json").c_str(), 0600), 0);
    write_file(dir / "data.json.bak", "older");
    std::optional<AtomicWriteError> error;
    // Opening a FIFO to read waits for a writer, so the call gets a time limit. The ASSERT keeps
    // the result from being looked at when the call did not end in time.
    ASSERT_TRUE(test::ends_within(std::chrono::seconds(1), dir.path(),
                                  [&] { error = replace_backup_atomic(dir / "data.json", dir / "data.json.bak"); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->step, AtomicWriteError::Step::ReadSource);
    EXPECT_EQ(error->message, "it is a FIFO, not a regular file");
    EXPECT_EQ(read_file(dir / "data.json.bak"), "older");
}

}  // namespace
}  // namespace vyr
