// A save holds the settings file's lock across its syncs to the disk, and on
// a slow disk those take seconds. The receive loops load the settings for
// their frames, so a load that waited for that lock would stall every link
// for as long. A load that finds the lock taken reads the main file as it
// is (it is replaced by one rename, so it always holds a whole version);
// only a main file that does not read as a record waits for the holder and
// its repair.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "files/daily_log.h"
#include "files/settings_file.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

class SettingsBusyLockTest : public test::DataFolderTest {
protected:
    static AppSettings with_callsign(const std::string& callsign) {
        auto s = default_settings();
        s.callsign = callsign;
        return s;
    }
    static std::string callsign_of(const SettingsLoad& load) {
        const auto* s = std::get_if<AppSettings>(&load);
        return s ? s->callsign : "<none>";
    }
};

// Another thread holds the settings file's lock, as a save does, until the
// test lets it go or `limit` passes; `released()` tells whether it has let
// go and `timed_out()` whether it gave up waiting, so a load that waited for
// it cannot pass unseen.
class HeldLock {
public:
    explicit HeldLock(std::chrono::seconds limit) {
        std::promise<void> taken;
        auto taken_future = taken.get_future();
        holder_ = std::thread([this, limit, taken = std::move(taken)]() mutable {
            const auto lock = lock_settings_file();
            taken.set_value();
            timed_out_ = release_.get_future().wait_for(limit) == std::future_status::timeout;
            released_ = true;
        });
        taken_future.wait();
    }
    ~HeldLock() { release(); }
    void release() {
        if (!holder_.joinable()) return;
        release_.set_value();
        holder_.join();
    }
    bool released() const { return released_; }
    bool timed_out() const { return timed_out_; }

private:
    std::promise<void> release_;
    std::atomic<bool> released_{false};
    std::atomic<bool> timed_out_{false};
    std::thread holder_;
};

TEST_F(SettingsBusyLockTest, ALoadDoesNotWaitForAHeldLockAndSeesTheFileAsItIs) {
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0AAA")).has_value());
    ASSERT_EQ(callsign_of(load_settings_file()), "QQ0AAA");

    HeldLock held(10s);
    // Before the holder's rename: the version it replaces.
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0AAA");
    // After it (the file replaced by a rename, as the holder's save does): the new one.
    const auto next = settings_file_path().string() + ".next";
    test::write_file(next, settings_to_json(with_callsign("QQ0BBB")).dump());
    std::filesystem::rename(next, settings_file_path());
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0BBB");
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0BBB");
    EXPECT_FALSE(held.released()) << "the loads waited for the lock";
    held.release();
    EXPECT_FALSE(held.timed_out());

    // Once the lock is free the version is read and kept as usual.
    EXPECT_EQ(callsign_of(load_settings_file()), "QQ0BBB");
}

// The loads that do not wait read the main file every time, at every frame
// while a slow save holds the lock: an invalid board callsign in it is told
// by the read that is kept once the lock is free, not by each of them.
TEST_F(SettingsBusyLockTest, LoadsThatDoNotWaitLeaveTheInvalidBoardCallsignToTheReadThatIsKept) {
    const std::string line = "Message board: callsign \"TOOLONG1\" is invalid";
    const auto lines = [&] {
        EXPECT_TRUE(flush_logs());
        const auto text = test::read_file(log_file_path("raw"));
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    test::write_file(settings_file_path(), R"({"callsign": "QQ0AAA", "messageBoardCallsign": "TOOLONG1"})");
    HeldLock held(10s);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(callsign_of(load_settings_file()), "QQ0AAA");
    EXPECT_EQ(lines(), 0u);
    held.release();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(callsign_of(load_settings_file()), "QQ0AAA");
    EXPECT_EQ(lines(), 1u);
}

TEST_F(SettingsBusyLockTest, AnUnreadableMainFileWaitsForTheHolderAndTheRepair) {
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0AAA")).has_value());
    ASSERT_FALSE(save_settings_file(with_callsign("QQ0BBB")).has_value());  // ".bak" holds QQ0AAA
    ASSERT_EQ(callsign_of(load_settings_file()), "QQ0BBB");

    HeldLock held(10s);
    test::write_file(settings_file_path(), "{ not json");
    // Old enough that the load repairs it rather than waiting for a writer
    // that may still be writing it in place.
    testing_only::set_settings_clock_offset(10s);
    struct ClockBack {
        ~ClockBack() { testing_only::set_settings_clock_offset(0s); }
    } clock_back;
    auto load = std::async(std::launch::async, [] { return load_settings_file(); });
    EXPECT_EQ(load.wait_for(300ms), std::future_status::timeout) << "the load did not wait for the lock";
    held.release();
    const auto loaded = load.get();
    EXPECT_TRUE(held.released());
    EXPECT_FALSE(held.timed_out());
    // Repaired from ".bak", once the holder had let go.
    EXPECT_EQ(callsign_of(loaded), "QQ0AAA");
    EXPECT_EQ(callsign_of(read_settings_file(settings_file_path())), "QQ0AAA");
}

}  // namespace
}  // namespace vyr
