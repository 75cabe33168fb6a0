// The ".bak" of every data file that keeps one stays a whole file whatever
// stops a save: a full disk, a write error, a kill in the middle.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "board/board_json.h"
#include "board/store.h"
#include "files/data_dir.h"
#include "files/atomic_file.h"
#include "files/settings_file.h"
#include "support/full_disk.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Refuses each rename with EIO while it lives. It cannot be copied, since the copy's destructor
// would clear the hook while the first guard still counts on it.
class FailingRename {
public:
    FailingRename() {
        testing_only::set_rename_function([](const char*, const char*) {
            errno = EIO;
            return -1;
        });
    }
    ~FailingRename() { testing_only::set_rename_function({}); }
    FailingRename(const FailingRename&) = delete;
    FailingRename& operator=(const FailingRename&) = delete;
};

TEST(ReplaceBackup, TheBackupIsTheNewCopyOrTheOldOneAndNoTemporaryFileStays) {
    enum class Fault { None, FullDiskMidCopy, DiskAlreadyFull, RenameFails };
    struct Case {
        const char* name;
        Fault fault;
        bool replaced;
        AtomicWriteError::Step step;  // when not replaced
    };
    // The empty step in the first case is never compared, because a replaced backup comes with no
    // error.
    const Case cases[] = {
        {"no fault", Fault::None, true, {}},
        {"disk full in the middle of the copy", Fault::FullDiskMidCopy, false, AtomicWriteError::Step::WriteTemp},
        {"disk full before the copy", Fault::DiskAlreadyFull, false, AtomicWriteError::Step::WriteTemp},
        {"rename refused", Fault::RenameFails, false, AtomicWriteError::Step::Rename},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "data.json";
        const auto backup = dir / "data.json.bak";
        // Larger than the 4,096 bytes the full disk lets through, so that fault strikes in the
        // middle of the copy; with 0 bytes not even the start gets written.
        const std::string current(20000, 'n');
        write_file(file, current);
        write_file(backup, "old backup");

        std::optional<AtomicWriteError> err;
        {
            // Each case fills at most one of these. They end with the block, so the checks below
            // run with disk and rename working again.
            std::optional<test::FullDisk> full;
            std::optional<FailingRename> rename;
            if (c.fault == Fault::FullDiskMidCopy) full.emplace(4096);
            if (c.fault == Fault::DiskAlreadyFull) full.emplace(0);
            if (c.fault == Fault::RenameFails) rename.emplace();
            err = replace_backup_atomic(file, backup);
        }
        // A refused rename ends differently here than in write_text_atomic, which may give up the
        // target and keep the temporary file. The main file still holds the text, so the old
        // backup stays and the temporary copy goes.
        EXPECT_EQ(read_file(backup), c.replaced ? current : "old backup");
        EXPECT_EQ(read_file(file), current);
        EXPECT_FALSE(fs::exists(temp_path_for(backup)));
        ASSERT_EQ(err.has_value(), !c.replaced);
        if (err) {
            EXPECT_EQ(err->step, c.step);
            EXPECT_FALSE(err->message.empty());
        }
    }
    test::TempDir dir;
    // A missing source fails while it is read, before anything appears under the backup's name.
    const auto err = replace_backup_atomic(dir / "missing.json", dir / "missing.json.bak");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->step, AtomicWriteError::Step::ReadSource);
    EXPECT_FALSE(fs::exists(dir / "missing.json.bak"));
}

// One data file that keeps a backup: how to save it small or big, and
// whether a text is a whole file of its kind.
struct DataFileKind {
    const char* name;
    std::function<fs::path(const fs::path& folder)> main;
    // The size applies to the content put in, so the file itself comes out somewhat bigger.
    std::function<bool(const fs::path& folder, std::size_t bytes)> save;  // true when saved
    std::function<bool(const std::string& text)> parses;
};

AppSettings settings_of_size(std::size_t bytes) {
    auto s = default_settings();
    // The settings check looks for this callsign, so it has to match the one compared in
    // data_file_kinds.
    s.callsign = "QQ0ABC";
    s.beacon = std::string(bytes, 'b');
    return s;
}

// Only the two paths are set. Both files must lie in the folder under test, because the tests look
// for main file and backup there.
BoardStore store_in(const fs::path& folder) {
    BoardStore store;
    store.data_file = folder / kBoardDataFileName;
    store.heard_file = folder / kBoardHeardFileName;
    return store;
}

BbsMessage message_of_size(std::uint32_t id, std::size_t bytes) {
    BbsMessage m;
    m.id = id;
    m.st = "P";
    m.from = "QQ0AAA";
    m.to = "ALL";
    m.date = "03/07/25 14:05:09";
    m.subject = "subject";
    m.body = std::string(bytes, 'm');
    return m;
}

// The settings entry ignores the folder it is given, since save_settings_file takes no path.
// Callers must therefore pass the folder that SetUp handed to set_data_dir, or they would look for
// the file in the wrong place.
std::vector<DataFileKind> data_file_kinds() {
    return {
        {"settings.json", [](const fs::path& folder) { return folder / "settings.json"; },
         [](const fs::path&, std::size_t bytes) { return !save_settings_file(settings_of_size(bytes)); },
         [](const std::string& text) {
             // The reader wants a path, so the text goes through a scratch file. Comparing the
             // callsign shows that the saved values came back, not merely that the text could be
             // parsed.
             test::TempDir scratch;
             write_file(scratch / "settings.json", text);
             const auto read = read_settings_file(scratch / "settings.json");
             const auto* s = std::get_if<AppSettings>(&read);
             return s != nullptr && s->callsign == "QQ0ABC";
         }},
        {"pbbs_data.json", [](const fs::path& folder) { return folder / kBoardDataFileName; },
         [](const fs::path& folder, std::size_t bytes) {
             auto store = store_in(folder);
             store.messages.push_back(message_of_size(1, bytes));
             store.next_id = 2;
             return !save_board_data(store);
         },
         [](const std::string& text) { return board_data_from_text(text).has_value(); }},
        {"pbbs_heard.json", [](const fs::path& folder) { return folder / kBoardHeardFileName; },
         [](const fs::path& folder, std::size_t bytes) {
             auto store = store_in(folder);
             // Reckons with about 40 bytes per station: 1,000 bytes give 25 entries, 100,000 give
             // 2,500.
             for (std::size_t i = 0; i * 40 < bytes; ++i) store.heard["QQ" + std::to_string(i)] = "01/01/25 00:00:00";
             note_heard(store, "QQ0NEW");
             const auto snapshot = heard_snapshot(store);
             // Counts as saved only when the write gave a result, the snapshot carries no error
             // and the file holds exactly the snapshot's text. In the two other kinds an empty
             // result means success; here it means failure.
             return write_heard_snapshot(snapshot).has_value() && snapshot.error.empty() &&
                    read_file(store.heard_file) == snapshot.text;
         },
         [](const std::string& text) { return heard_list_from_text(text).has_value(); }},
    };
}

// A tmpfs of its own, mounted for one test; needs CAP_SYS_ADMIN.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : at_(at) {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") == 0;
        // Read straight after mount, before another call can change errno. The value means
        // something only when the mount failed.
        error_ = errno;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount off the folder even while a file on it is open; a plain
        // unmount would fail with EBUSY and leave it there.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

    // Fills the disk with a file of its own, then gives back `keep` bytes.
    void fill_leaving(std::size_t keep) const {
        const auto filler = at_ / "filler";
        std::ofstream out(filler, std::ios::binary);
        // Each block is flushed at once, so a full disk turns into a stream error and the next
        // write ends the loop.
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
        out.close();
        const auto size = fs::file_size(filler);
        // Cutting the filler's end frees that much room: 300 KiB with 16 KiB to keep becomes 284
        // KiB. A filler no bigger than that is emptied, as the unsigned subtraction would
        // otherwise wrap around.
        fs::resize_file(filler, size > keep ? size - keep : 0);
    }

private:
    fs::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

class DataFileBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder can be set only once, so without this reset a folder left by an earlier
        // test would win and the saves would miss this test's folder.
        testing_only::reset_folder_cells();
        set_data_dir(data.path());
        set_log_dir(logs.path());
    }
    void TearDown() override { testing_only::reset_folder_cells(); }

    test::TempDir data, logs;
};

TEST_F(DataFileBackupTest, ASaveThatFailsOnAFullDiskLeavesTheMainFileAndItsBackupWhole) {
    // Mounted over the fixture's folder, so every save below lands on the small disk. As a local
    // it is unmounted before the fixture removes that folder.
    SmallDisk disk(data.path());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs CAP_SYS_ADMIN (" << std::generic_category().message(disk.error())
                     << "); ReplaceBackup covers the same with injected write errors";
    for (const auto& kind : data_file_kinds()) {
        SCOPED_TRACE(kind.name);
        const auto main = kind.main(data.path());
        auto backup = main;
        // Appends to the file name itself, giving settings.json.bak; the / operator would make a
        // path below the file.
        backup += ".bak";
        // A small backup behind a bigger main file: the copy needs more room
        // than the backup it replaces frees.
        ASSERT_TRUE(kind.save(data.path(), 1000));
        ASSERT_TRUE(kind.save(data.path(), 100000));
        const auto main_before = read_file(main);
        const auto backup_before = read_file(backup);

        // 16 KiB is room to begin a save but not to finish it: the copy of the current main file
        // alone needs about 100,000 bytes.
        disk.fill_leaving(16 * 1024);
        EXPECT_FALSE(kind.save(data.path(), 150000));
        EXPECT_EQ(read_file(main), main_before);
        EXPECT_EQ(read_file(backup), backup_before);
        EXPECT_TRUE(kind.parses(read_file(main)));
        EXPECT_TRUE(kind.parses(read_file(backup)));
        // Gives the next kind of file its room back.
        fs::remove(data.path() / "filler");
    }
}

TEST_F(DataFileBackupTest, AKillAtAnyMomentOfASaveLeavesTheMainFileAndItsBackupReadable) {
    constexpr int kKills = 25;  // per kind of file
    std::mt19937 random(std::random_device{}());
    for (const auto& kind : data_file_kinds()) {
        if (std::string(kind.name) == kBoardHeardFileName) continue;  // written like pbbs_data.json
        SCOPED_TRACE(kind.name);
        const auto main = kind.main(data.path());
        auto backup = main;
        backup += ".bak";
        ASSERT_TRUE(kind.save(data.path(), 1000));
        // The kills fall anywhere within a few rounds of the child's saves,
        // however long a save takes on this machine (fsync under load).
        const auto started = std::chrono::steady_clock::now();
        // The three saves before the first kill make sure that a main file and a backup both
        // exist, since both are parsed after every kill. The last two, one of 1 MiB and one small,
        // are also the timed round.
        ASSERT_TRUE(kind.save(data.path(), 1 << 20));
        ASSERT_TRUE(kind.save(data.path(), 2000));
        const auto round = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        // Three rounds, but at least 5 ms: a round of 4,000 µs allows delays up to 12,000 µs,
        // while one of 1,000 µs is raised from 3,000 to 5,000.
        std::uniform_int_distribution<std::int64_t> delay_us(0, std::max<std::int64_t>(3 * round.count(), 5000));
        // Compared after the loop, because kills that all came before the child's first write
        // would let every other check pass.
        const auto first = file_identity(main);
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child never leaves this loop, so it cannot go on into the test or run clean-up
            // that would delete the folder under its parent.
            if (child == 0) {
                // Big and small in turn, so each backup differs from the file.
                for (std::size_t i = 0;; ++i) kind.save(data.path(), i % 2 ? 1 << 20 : 1000);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            ::kill(child, SIGKILL);
            int status = 0;
            // Waiting for the child's end comes before the files are read, so no save is still
            // changing them. WIFSIGNALED then rules out a child that had exited by itself.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
            // All rounds use the same folder, so each new child also has to cope with whatever the
            // killed one left half done.
            ASSERT_TRUE(kind.parses(read_file(main))) << "after kill " << kill;
            ASSERT_TRUE(kind.parses(read_file(backup))) << "after kill " << kill;
        }
        EXPECT_NE(file_identity(main), first) << "the saving child never got to write";
    }
}

}  // namespace
}  // namespace vyr
