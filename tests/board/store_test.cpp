/*
 * Checks how the board store gets its data to disk and back: saves that keep a backup copy,
 * snapshots written apart from the store, heard list writes held to one per interval, and loads
 * that recover from a copy. A deferred data save takes three steps: note_data_change() makes the
 * snapshot, write_data_snapshot() puts it on disk, and note_data_written() hands the outcome back
 * to the store. Connects go through note_heard() and then heard_changed() or flush_heard() on a
 * shared store. Failures are made with a full disk, a folder at the backup's name, a missing
 * folder or a replaced rename function.
 */
#include "board/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "board/board_json.h"
#include "board/interpreter.h"
#include "board/shared_store.h"
#include "board_fixture.h"
#include "files/atomic_file.h"
#include "support/full_disk.h"

namespace vyr {
namespace {

using test::make_message;
using test::read_file;
using test::write_file;

// Polls `pred` about once a millisecond and returns as soon as it holds, so the ten seconds are
// spent only when a test is about to fail. The condition is tried at least once, since the
// deadline is looked at only after it came out false.
template <class Pred>
bool eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class StoreTest : public test::BoardTest {
protected:
    void TearDown() override {
        // A replacement rename function is set for the whole process, not for one store. Without
        // this, the failing one from a test would be used by the saves of the tests that run after
        // it.
        testing_only::set_rename_function({});
        BoardTest::TearDown();
    }
    std::filesystem::path bak(const std::filesystem::path& p) const { return board_backup_path(p); }
    std::filesystem::path tmp(const std::filesystem::path& p) const { return board_temp_path(p); }
};

TEST_F(StoreTest, SaveKeepsTheFileBeforeEachSaveAsBackup) {
    EXPECT_FALSE(save_board_data(store));
    EXPECT_EQ(read_file(store.data_file), "{\n  \"messages\": [],\n  \"next_id\": 1\n}");
    EXPECT_FALSE(std::filesystem::exists(bak(store.data_file))) << "no backup on the first save";
    const auto first = read_file(store.data_file);

    // The second save has to move the first text to ".bak" and leave no temporary file behind. The
    // change to the board makes the two texts differ, so a backup taken after the write instead of
    // before it would be noticed.
    store.messages.push_back(make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09"));
    store.next_id = 2;
    EXPECT_FALSE(save_board_data(store));
    EXPECT_EQ(read_file(bak(store.data_file)), first);
    const auto back = board_data_from_text(read_file(store.data_file));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->messages, store.messages);
    EXPECT_EQ(back->next_id, 2u);
    EXPECT_FALSE(std::filesystem::exists(tmp(store.data_file)));
}

// Two changes are noted, so two saves are pending, and the newer snapshot is written first. The
// late older one must report success without writing: no error and no `written_as`. It still has
// to be handed to note_data_written(), because each call settles one pending save: 2, then 1, then
// 0.
TEST_F(StoreTest, DataSnapshotsWrittenOutOfOrderNeverPutOlderDataBack) {
    store.messages.push_back(make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09"));
    const auto older = note_data_change(store);
    store.messages.push_back(make_message(2, "QQ0AAA", "ALL", "03/07/25 14:05:10"));
    const auto newer = note_data_change(store);
    EXPECT_EQ(store.data_saves_pending, 2u);

    const auto second = write_data_snapshot(newer);
    EXPECT_FALSE(second.error);
    note_data_written(store, newer, second);
    // The older change is in what was written: nothing to write, and saved.
    const auto first = write_data_snapshot(older);
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(first.written_as);
    note_data_written(store, older, first);

    const auto back = board_data_from_text(read_file(store.data_file));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->messages.size(), 2u);
    EXPECT_EQ(store.data_saves_pending, 0u);
    EXPECT_EQ(store.data_seen, file_identity(store.data_file)) << "its own save would read as a change";
}

// The pending snapshot was taken from an empty board, and the immediate save then writes one
// message. Finding one message at the end shows that the late snapshot did not put the empty board
// back.
TEST_F(StoreTest, ASaveAtOnceTakesItsPlaceAmongSnapshotsInFlight) {
    // A console save while a user's older snapshot is still being written.
    const auto pending = note_data_change(store);
    store.messages.push_back(make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09"));
    EXPECT_FALSE(save_board_data(store));
    note_data_written(store, pending, write_data_snapshot(pending));
    const auto back = board_data_from_text(read_file(store.data_file));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->messages.size(), 1u);
}

// A user's change whose save fails on a full disk: the store goes back to
// the file, so the failed change is neither listed nor written later.
TEST_F(StoreTest, AFailedSaveTakesTheStoreBackToWhatIsOnDisk) {
    struct Case {
        const char* name;
        const char* user;
        std::vector<std::string> lines;
        std::string answer;  // empty: a save only logged
        std::string logged;  // "Message board: {} save failed: "
    };
    // The commands fit the three messages set up below. With next_id 8 the stored message is
    // answered as # 8; "K 5" is sent by the station that wrote message 5; "KM" has message 3 to
    // kill, the only one marked read; "R 4" opens an unread message to the user.
    const Case cases[] = {
        {"message stored", "QQ0USR", {"S ALL", "subject", "body", "/EX"}, "MESSAGE SAVED to # 8", "data"},
        {"message deleted", "QQ0USR", {"K 5", "y"}, "MESSAGE DELETED", "data"},
        {"read messages killed", "QQ0USR", {"KM", "y"}, "Read messages killed.", "data"},
        {"read mark", "QQ0USR", {"R 4"}, "", "read-mark"},
        {"pin", "QQ0SYS", {"P 5"}, "Toggled Pin.", "pin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new store so that no messages, counters or pending saves carry
        // over from the case before. Only the two paths are kept, as a new store does not know the
        // fixture's files.
        const auto files = std::make_pair(store.data_file, store.heard_file);
        store = BoardStore{};
        std::tie(store.data_file, store.heard_file) = files;
        auto read = make_message(3, "QQ0AAA", "QQ0USR", "03/01/25 10:00:00");
        read.read = true;
        store.messages = {read, make_message(4, "QQ0AAA", "QQ0USR", "03/01/25 10:00:01"),
                          make_message(5, "QQ0USR", "ALL", "03/01/25 10:00:02")};
        store.next_id = 8;
        ASSERT_FALSE(save_board_data(store));
        const auto on_disk = read_file(store.data_file);
        const auto before = store.messages;

        auto user = BoardSession::open(c.user);
        BoardReply reply;
        // Deferred mode hands the save back in the reply instead of writing it at once. Each line
        // overwrites `reply`, so what counts is the reply to the last line, the one that completes
        // the command.
        for (const auto& line : c.lines) reply = board_process_command(user, line, store, config, BoardSaveMode::Deferred);
        ASSERT_NE(store.messages, before) << "the command changed nothing";
        // A save whose answer to the user depends on the outcome comes as `ack`; the read mark,
        // which is only logged, comes in `saves`. at(0) throws if there is neither, so a command
        // that asked for no save fails the test here.
        const auto snapshot = reply.ack ? reply.ack->snapshot : reply.saves.at(0).snapshot;
        DataWriteOutcome outcome;
        {
            // The disk is full for this one write only. The braces end that before the outcome is
            // noted, so going back to the file and writing the raw log happen on a working disk.
            test::FullDisk full;
            outcome = write_data_snapshot(snapshot);
        }
        note_data_written(store, snapshot, outcome);
        ASSERT_TRUE(outcome.error);
        // Three of the cases expect the same "data save failed" entry. Removing the log first
        // makes sure the entry found below was written for this case and not for an earlier one.
        std::filesystem::remove(log_file_path("raw"));
        if (!c.answer.empty()) {
            EXPECT_EQ(board_save_answer(*reply.ack, outcome.error), "*** SAVE FAILED (see Log viewer)");
        } else {
            log_board_save_failure(reply.saves.at(0), outcome.error);
        }
        EXPECT_NE(raw_log().find("] Message board: " + c.logged + " save failed: "), std::string::npos) << raw_log();
        EXPECT_EQ(store.messages, before);
        EXPECT_EQ(read_file(store.data_file), on_disk);
        EXPECT_FALSE(std::filesystem::exists(tmp(store.data_file)));

        // The next save that works writes the store as it is now.
        store.messages.push_back(make_message(9, "QQ0SYS", "ALL", "03/01/25 10:00:03"));
        ASSERT_FALSE(save_board_data(store));
        const auto back = board_data_from_text(read_file(store.data_file));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->messages, store.messages);
        EXPECT_EQ(store.data_seen, file_identity(store.data_file));
    }
}

// Both snapshots are taken before the first one fails, so the second also contains the message
// that is to be undone. It must be refused at two moments: before the store has gone back to the
// file, and after. A change noted once the store has gone back is written normally again, which is
// why only message 3 is on disk at the end.
TEST_F(StoreTest, SnapshotsTakenBeforeAFailedSaveWasUndoneAreRefused) {
    ASSERT_FALSE(save_board_data(store));
    store.messages.push_back(make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09"));
    const auto failing = note_data_change(store);
    store.messages.push_back(make_message(2, "QQ0BBB", "ALL", "03/07/25 14:05:10"));
    const auto holds_the_failed_change = note_data_change(store);

    DataWriteOutcome failed;
    {
        test::FullDisk full;
        failed = write_data_snapshot(failing);
    }
    ASSERT_TRUE(failed.error);
    // Written before the store went back to the file, it would put the
    // failed message on disk.
    const auto early = write_data_snapshot(holds_the_failed_change);
    ASSERT_TRUE(early.error);
    // An error without `failed` marks a refusal: this snapshot was turned down because of the
    // earlier failure and did not fail on the disk itself. The early outcome is not passed to
    // note_data_written(), since the same snapshot is tried again below and must be settled once.
    EXPECT_FALSE(early.failed);
    note_data_written(store, failing, failed);
    EXPECT_TRUE(store.messages.empty());
    const auto late = write_data_snapshot(holds_the_failed_change);
    ASSERT_TRUE(late.error);
    EXPECT_NE(late.error->find("an earlier save of " + store.data_file.string() + " failed"), std::string::npos)
        << *late.error;
    note_data_written(store, holds_the_failed_change, late);
    EXPECT_EQ(store.data_saves_pending, 0u);

    store.messages.push_back(make_message(3, "QQ0CCC", "ALL", "03/07/25 14:05:11"));
    const auto after = note_data_change(store);
    const auto written = write_data_snapshot(after);
    EXPECT_FALSE(written.error);
    note_data_written(store, after, written);
    const auto back = board_data_from_text(read_file(store.data_file));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->messages.size(), 1u);
    EXPECT_EQ(back->messages[0].id, 3u);
}

TEST_F(StoreTest, FailedBackupCopyWritesNothing) {
    write_file(store.data_file, "old");
    std::filesystem::create_directory(bak(store.data_file));  // a folder cannot be copied over
    const auto err = save_board_data(store);
    ASSERT_TRUE(err);
    // rfind() with position 0 matches only at the start of the text, so this asks whether the
    // error begins with the failed step and its path. The reason after the colon comes from the
    // system and is left open.
    EXPECT_EQ(err->rfind("copy to " + bak(store.data_file).string() + ": ", 0), 0u) << *err;
    EXPECT_EQ(read_file(store.data_file), "old");
}

TEST_F(StoreTest, RenameIsRetriedOnceAfterRemovingTheTarget) {
    write_file(store.data_file, "old");
    int calls = 0;
    // The first call fails as if the target were busy and the second does the real rename, so
    // exactly two calls mean one retry that worked.
    testing_only::set_rename_function([&](const char* from, const char* to) {
        if (++calls == 1) {
            errno = EBUSY;
            return -1;
        }
        return ::rename(from, to);
    });
    EXPECT_FALSE(write_board_data(store.data_file, BbsData{}));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(board_data_from_text(read_file(store.data_file)));

    // Now every rename fails, so the retry does too. The reported reason must still be the one
    // from errno, and the new text must not be thrown away with the failed save.
    testing_only::set_rename_function([](const char*, const char*) {
        errno = EBUSY;
        return -1;
    });
    const auto err = write_board_data(store.data_file, BbsData{});
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "rename to " + store.data_file.string() + ": " + std::generic_category().message(EBUSY));
    EXPECT_TRUE(std::filesystem::exists(tmp(store.data_file))) << "the new text stays in the temporary file";
}

TEST_F(StoreTest, WriteIntoMissingFolderNamesTheTemporaryFile) {
    const auto err = write_heard_list(dir.path() / "gone" / "pbbs_heard.json", {});
    ASSERT_TRUE(err);
    // The text goes to the ".tmp" name first, so a missing folder shows up there and the error
    // names that file, not the final one. Writing does not create the folder; loading a store
    // does.
    EXPECT_EQ(err->rfind("write " + (dir.path() / "gone" / "pbbs_heard.json.tmp").string() + ": ", 0), 0u) << *err;
}

TEST_F(StoreTest, RecordHeardKeepsOneEntryPerStation) {
    // The entry starts with an old time, so the test can tell a refreshed time from one that was
    // merely kept when the station connects again.
    store.heard["QQ0AAA"] = "01/01/20 00:00:00";
    record_heard(store, "QQ0AAA");
    record_heard(store, "QQ0BBB");
    ASSERT_EQ(store.heard.size(), 2u);
    EXPECT_TRUE(test::line_matches("{date}", store.heard["QQ0AAA"])) << store.heard["QQ0AAA"];
    EXPECT_NE(store.heard["QQ0AAA"], "01/01/20 00:00:00");
    EXPECT_EQ(heard_list_from_text(read_file(store.heard_file)), store.heard);
    EXPECT_TRUE(heard_list_from_text(read_file(bak(store.heard_file)))) << "second save backed up the first";
}

TEST_F(StoreTest, HeardSnapshotsWrittenOutOfOrderNeverPutAnOlderListBack) {
    note_heard(store, "QQ0AAA");
    const auto older = heard_snapshot(store);
    note_heard(store, "QQ0BBB");
    const auto newer = heard_snapshot(store);
    write_heard_snapshot(newer);
    write_heard_snapshot(older);  // a writer that was slower
    EXPECT_EQ(heard_list_from_text(read_file(store.heard_file)), store.heard);
    EXPECT_EQ(store.heard.size(), 2u);
}

// Anyone can transmit any callsign: the list keeps the latest connects only,
// judged by the moment the time text names, not by its text.
TEST_F(StoreTest, HeardListKeepsTheStationsOfTheLatestConnects) {
    // The loop adds kHeardListLimit + 98 stations, and the two entries after it bring the list to
    // the limit plus 100. The new connect makes it 101 too many: the entry without a readable time
    // goes, and 100 of the December ones.
    for (std::size_t i = 0; i + 2 < kHeardListLimit + 100; ++i)
        store.heard["QQ" + std::to_string(i)] = "12/31/24 23:59:59";
    store.heard["QQNEWYR"] = "01/01/25 00:00:00";  // later than December, though lower as text
    store.heard["QQODD"] = "someday";               // no board time: counts as the oldest
    ASSERT_EQ(store.heard.size(), kHeardListLimit + 100);
    note_heard(store, "QQ0NEW");
    EXPECT_EQ(store.heard.size(), kHeardListLimit);
    for (const char* kept : {"QQ0NEW", "QQNEWYR"}) EXPECT_EQ(store.heard.count(kept), 1u) << kept;
    EXPECT_EQ(store.heard.count("QQODD"), 0u);
    note_heard(store, "QQ0NEW");  // a station already listed drops nobody
    EXPECT_EQ(store.heard.size(), kHeardListLimit);
}

// A flood of board connects costs one write per interval, and the last write
// holds the latest list.
TEST_F(StoreTest, HeardFloodIsWrittenOncePerIntervalWithTheLatestList) {
    // The count is atomic because a write may run on another thread than the test's. It is
    // declared before `shared` so that it is destroyed after it, as the counting function refers
    // to it.
    std::atomic<int> writes{0};
    const auto counting = [&](const HeardSnapshot& snapshot) {
        ++writes;
        return write_heard_snapshot(snapshot);
    };
    // With an interval of one hour, no second write can fall due while the test runs. Any write
    // after the first therefore comes from flush_heard().
    SharedBoardStore shared(board_store_from_files(dir.path()), HeardWritePolicy{std::chrono::hours(1), counting});
    for (int i = 0; i < 10000; ++i) {
        // The guard returned by lock() is a temporary that ends with this statement, so the store
        // is free again before heard_changed() is called.
        note_heard(*shared.lock(), "QQ" + std::to_string(i));
        shared.heard_changed();
    }
    // The first connect was written at once; the rest wait for the hour,
    // or for the flush at shutdown.
    EXPECT_LE(writes.load(), 1);
    shared.flush_heard();
    // The count is given as a range because it depends on timing. If the first write began during
    // the flood, the flush makes the second; if it had not begun yet, the flush may write
    // everything in one go.
    EXPECT_LE(writes.load(), 2);
    EXPECT_GE(writes.load(), 1);
    const auto on_disk = heard_list_from_text(read_file(store.heard_file));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, shared.lock()->heard);
    EXPECT_EQ(on_disk->count("QQ9999"), 1u);
    shared.flush_heard();  // nothing pending: no write
    EXPECT_LE(writes.load(), 2);
}

// No flush is called here: the second connect has to reach the disk through the shared store's own
// timing. The test also passes if both connects land in the first write, which the policy allows.
TEST_F(StoreTest, PendingHeardChangeIsWrittenOnceTheIntervalHasPassed) {
    SharedBoardStore shared(board_store_from_files(dir.path()), HeardWritePolicy{std::chrono::milliseconds(20)});
    for (const char* call : {"QQ0AAA", "QQ0BBB"}) {
        note_heard(*shared.lock(), call);
        shared.heard_changed();
    }
    EXPECT_TRUE(eventually([&] {
        const auto on_disk = heard_list_from_text(read_file(store.heard_file));
        return on_disk && on_disk->count("QQ0BBB") == 1;
    }));
}

// The interval runs from the start of a write: a slow write (the backup
// copy, the flush, the rename) does not hold the next change back longer.
// The starts are the writer's own readings of its clock: a time taken
// inside the write comes a little after the one the writer waits from.
TEST_F(StoreTest, TheNextHeardWriteStartsOneIntervalAfterThePreviousOneStarted) {
    using namespace std::chrono_literals;
    // These are declared before `shared` and so outlive it, because the write and clock functions
    // given to it use them until it is destroyed. The mutex guards `starts`, which the writer
    // fills while the test runs.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::atomic<int> writes_begun{0};
    // The write is made to last 800 ms of the 1000 ms interval. That puts the two ways of timing
    // well apart: counted from the start, the next write begins at 1000 ms; counted from the end,
    // at 1800 ms.
    const auto slow = [&](const HeardSnapshot& snapshot) {
        ++writes_begun;
        std::this_thread::sleep_for(800ms);
        return write_heard_snapshot(snapshot);
    };
    const auto clock = [&] {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        starts.push_back(now);
        return now;
    };
    SharedBoardStore shared(board_store_from_files(dir.path()), HeardWritePolicy{1000ms, slow, clock});
    note_heard(*shared.lock(), "QQ0AAA");
    shared.heard_changed();
    // The first write has taken its snapshot once it is writing, so the
    // second call is left for the next write.
    ASSERT_TRUE(eventually([&] { return writes_begun.load() == 1; }));
    note_heard(*shared.lock(), "QQ0BBB");
    shared.heard_changed();
    ASSERT_TRUE(eventually([&] {
        const auto on_disk = heard_list_from_text(read_file(store.heard_file));
        return on_disk && on_disk->count("QQ0BBB") == 1;
    }));
    std::lock_guard lock(mutex);
    // Exactly two readings also means that the writer reads its clock once per write. A further
    // reading would make the gap below something other than the time between two starts.
    ASSERT_EQ(starts.size(), 2u);
    const auto gap = starts[1] - starts[0];
    EXPECT_GE(gap, 1000ms) << "at most one write per interval";
    // Timed from the end of the first write, it would start 1.8 s later.
    EXPECT_LT(gap, 1500ms);
}

// The three connects come faster than they need to be written, so some may still be pending when
// the flush is called. flush_board_stores() is given no store: it has to find the open one itself.
TEST_F(StoreTest, FlushAtShutdownWritesEveryOpenStoresPendingConnects) {
    const auto shared = open_board_store(dir.path());
    for (const char* call : {"QQ0AAA", "QQ0BBB", "QQ0CCC"}) {
        note_heard(*shared->lock(), call);
        shared->heard_changed();
    }
    flush_board_stores();
    const auto on_disk = heard_list_from_text(read_file(store.heard_file));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->size(), 3u);
}

// Unlike a failed data save, a failed heard save is not undone: the station stays listed in
// memory. record_heard() returns nothing to check, so the raw log is where the failure shows.
TEST_F(StoreTest, RecordHeardLogsAFailedBackupAndKeepsTheTimeInMemory) {
    write_file(store.heard_file, "{}");
    std::filesystem::create_directory(bak(store.heard_file));
    record_heard(store, "QQ0AAA");
    EXPECT_EQ(store.heard.count("QQ0AAA"), 1u);
    EXPECT_EQ(read_file(store.heard_file), "{}");
    EXPECT_NE(raw_log().find("Message board: heard save failed: copy to " + bak(store.heard_file).string()),
              std::string::npos)
        << raw_log();
}

// Loading: the main file, else its ".tmp" or ".bak" copy written back.
class StoreLoadTest : public StoreTest {
protected:
    // The copies differ only in next_id, which makes it a label for the file that was read. In the
    // table below the main file holds 5, the temporary one 6 and the backup 7, so a loaded 6 means
    // that the ".tmp" copy was used.
    std::string good_data(std::uint32_t next_id) {
        return board_data_to_text({make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09")}, next_id);
    }
    std::filesystem::path data() const { return dir.path() / "pbbs_data.json"; }
    std::filesystem::path heard() const { return dir.path() / "pbbs_heard.json"; }
};

TEST_F(StoreLoadTest, RecoveryTable) {
    struct Case {
        const char* name;
        std::optional<std::string> main, temp, backup;
        std::uint32_t expected_next_id;  // 1 and no messages: started empty
        bool restored;                   // the main file was rewritten from a copy
        std::vector<std::string> stderr_parts;
    };
    // The order tried is main, ".tmp", ".bak", and a copy that does not read is passed over for
    // the next. Damage is more than broken JSON: "[]" parses but is no board, and the \xff byte
    // makes a text that is otherwise well formed invalid UTF-8.
    const std::vector<Case> cases = {
        {"fresh install", std::nullopt, std::nullopt, std::nullopt, 1, false, {}},
        {"good main", good_data(5), good_data(6), good_data(7), 5, false, {}},
        {"damaged main, good backup", "{broken", std::nullopt, good_data(7), 7, true,
         {"*** Warning: ", "pbbs_data.json is corrupted.\n", "*** Restoring from backup: ", "pbbs_data.json.bak\n"}},
        {"damaged main, temporary tried first", "{broken", good_data(6), good_data(7), 6, true,
         {"is corrupted", "Restoring from backup: ", "pbbs_data.json.tmp\n"}},
        {"missing main, good backup", std::nullopt, std::nullopt, good_data(7), 7, true,
         {"*** Restoring from backup: ", "pbbs_data.json.bak\n"}},
        {"missing main, good temporary", std::nullopt, good_data(6), std::nullopt, 6, true, {"pbbs_data.json.tmp\n"}},
        {"missing main, half-written temporary", std::nullopt, "{half", good_data(7), 7, true,
         {"pbbs_data.json.bak\n"}},
        {"damaged main and backup", "{broken", std::nullopt, "[]", 1, false,
         {"is corrupted", "*** Critical: Backup also corrupted.\n"}},
        {"main not UTF-8", "{\"messages\": [], \"next_id\": 3, \"x\": \"\xff\"}", std::nullopt, good_data(7), 7,
         true, {"is corrupted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three files are removed first; a copy left by the case before would otherwise be
        // picked up where the table says there is none.
        for (const auto& p : {data(), tmp(data()), bak(data())}) std::filesystem::remove(p);
        if (c.main) write_file(data(), *c.main);
        if (c.temp) write_file(tmp(data()), *c.temp);
        if (c.backup) write_file(bak(data()), *c.backup);

        ::testing::internal::CaptureStderr();
        const auto loaded = board_store_from_files(dir.path());
        const auto err = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(loaded.next_id, c.expected_next_id);
        EXPECT_EQ(loaded.messages.size(), c.expected_next_id == 1 ? 0u : 1u);
        // A fresh install and a good main file must load without a word on stderr. For the other
        // cases only the listed parts have to appear.
        if (c.stderr_parts.empty()) {
            EXPECT_EQ(err, "");
        }
        for (const auto& part : c.stderr_parts) EXPECT_NE(err.find(part), std::string::npos) << err;
        if (c.restored) {
            // Restored: the main file now holds the copy; the backup is untouched.
            const auto main = board_data_from_text(read_file(data()));
            ASSERT_TRUE(main);
            EXPECT_EQ(main->next_id, c.expected_next_id);
            // Restoring must not go through the usual backup step, which would copy the damaged
            // main file over the good backup.
            if (c.backup) {
                EXPECT_EQ(read_file(bak(data())), *c.backup);
            }
        }
    }
}

TEST_F(StoreLoadTest, HeardListRecoversTheSameWay) {
    // This is valid JSON, but the time is a number instead of text. The list must count as
    // corrupted for that alone, and be taken from the backup.
    write_file(heard(), "{\"QQ0AAA\": 5}");
    write_file(bak(heard()), "{\"QQ0AAA\": \"03/07/25 14:05:09\"}");
    ::testing::internal::CaptureStderr();
    const auto loaded = board_store_from_files(dir.path());
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.heard, (HeardList{{"QQ0AAA", "03/07/25 14:05:09"}}));
    EXPECT_NE(err.find("pbbs_heard.json is corrupted"), std::string::npos) << err;
    EXPECT_EQ(heard_list_from_text(read_file(heard())), loaded.heard);
}

TEST_F(StoreLoadTest, LoadCreatesTheDataFolder) {
    const auto folder = dir.path() / "a" / "b";
    const auto loaded = board_store_from_files(folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(loaded.data_file, folder / "pbbs_data.json");
    EXPECT_EQ(loaded.heard_file, folder / "pbbs_heard.json");
}

TEST_F(StoreLoadTest, OneStorePerFolderWhileInUse) {
    auto a = open_board_store(dir.path());
    // The same folder is spelled differently here. Were stores told apart by the text of the path,
    // two of them would write the same files, each without the other's changes.
    auto b = open_board_store(dir.path() / "." );
    EXPECT_EQ(a, b);
    a->lock()->next_id = 42;
    a.reset();
    b.reset();
    write_file(data(), good_data(9));
    EXPECT_EQ(open_board_store(dir.path())->lock()->next_id, 9u) << "a file changed on disk is read again";
}

TEST_F(StoreLoadTest, HeardSavesMadeOutsideTheLockCountAsTheStoresOwnWrites) {
    const auto store = open_board_store(dir.path());
    {
        auto s = store->lock();
        note_heard(*s, "QQ0AAA");
        note_heard(*s, "QQ0BBB");
        // Connects do not save next_id, so 77 is nowhere on disk. If the open below took the heard
        // write for a change made by others, it would read the files again and the value would be
        // lost.
        s->next_id = 77;  // only the memory holds this
    }
    store->heard_changed();
    store->flush_heard();
    EXPECT_EQ(open_board_store(dir.path()), store);
    EXPECT_EQ(store->lock()->next_id, 77u) << "its own heard saves made the store read its files again";
    EXPECT_EQ(heard_list_from_text(read_file(heard())), store->lock()->heard);
}

TEST_F(StoreLoadTest, AKeptStoreIsReadAgainOnlyWhenAFileChangedOnDisk) {
    const auto store = open_board_store(dir.path());
    {
        auto s = store->lock();
        s->messages.push_back(make_message(1, "QQ0AAA", "ALL", "03/07/25 14:05:09"));
        s->next_id = 2;
        ASSERT_FALSE(save_board_data(*s));
        // The first save finds no file to copy, so a second one is needed for a backup to exist.
        // That backup holds next_id 2, the value the last two cases below expect to get back.
        ASSERT_FALSE(save_board_data(*s));  // now with a backup
        record_heard(*s, "QQ0AAA");
    }
    // A value only the memory holds shows whether an open read the files.
    const auto mark_memory = [&] { store->lock()->next_id = 77; };
    mark_memory();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(open_board_store(dir.path()), store);
        EXPECT_EQ(store->lock()->next_id, 77u) << "the store's own saves are no change";
    }

    struct Case {
        const char* what;
        std::function<void()> change;
        std::uint32_t next_id;
        std::size_t heard;
    };
    // The cases run in order on the same files, so each expectation builds on the ones before.
    // Files written by hand leave the backup alone, so the data backup still says 2 after 19 was
    // loaded, and the two heard stations from the second case remain in the last two.
    const std::vector<Case> cases = {
        // The changes differ in size too: a file system's time stamps may
        // not tell two writes in one clock tick apart.
        {"data file written by hand", [&] { write_file(data(), good_data(19)); }, 19, 1},
        {"heard file written by hand", [&] { write_file(heard(), R"({"QQ0AAA": "a", "QQ0BBB": "b"})"); }, 19, 2},
        {"data file damaged: restored from its backup", [&] { write_file(data(), "{broken"); }, 2, 2},
        {"data file removed: restored from its backup", [&] { std::filesystem::remove(data()); }, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mark_memory();
        c.change();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(open_board_store(dir.path()), store);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(store->lock()->next_id, c.next_id);
        EXPECT_EQ(store->lock()->heard.size(), c.heard);
        // Read once: the next open finds nothing new.
        mark_memory();
        EXPECT_EQ(open_board_store(dir.path())->lock()->next_id, 77u);
    }
}

TEST_F(StoreLoadTest, ConcurrentWritersKeepEveryMessage) {
    BoardConfig cfg;
    cfg.name = "QQ0BBS";
    cfg.public_aliases = {"ALL"};
    constexpr int kPerWriter = 20;
    // The store is locked for each line, not for a whole message, so the lines of the two stations
    // may interleave. Each half-entered message is kept in its own session. No save mode is passed
    // and nobody writes a snapshot here, so the saves are done inside board_process_command().
    auto writer = [&](std::string call) {
        auto board = open_board_store(dir.path());  // each link loads its own board
        auto session = BoardSession::open(call);
        for (int i = 0; i < kPerWriter; ++i) {
            for (const char* line : {"S", "subject", "text", "/EX"}) {
                auto store = board->lock();
                board_process_command(session, line, *store, cfg);
            }
        }
    };
    std::thread one(writer, "QQ0AAA");
    std::thread two(writer, "QQ0BBB");
    one.join();
    two.join();

    const auto saved = board_data_from_text(read_file(data()));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->messages.size(), 2u * kPerWriter);
    // A set keeps each number once, so two messages sharing one would make it smaller than the
    // list. Two writers with 20 messages each give 40 different numbers and leave next_id at 41.
    std::set<std::uint32_t> ids;
    for (const auto& m : saved->messages) ids.insert(m.id);
    EXPECT_EQ(ids.size(), 2u * kPerWriter) << "every message got its own number";
    EXPECT_EQ(saved->next_id, 2u * kPerWriter + 1);
}

}  // namespace
}  // namespace vyr
