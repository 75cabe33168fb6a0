// Bytes written to the data folder by 10,000 board connects from distinct
// callsigns: the heard file and its ".bak" copy, first written at every
// connect (record_heard, as each connect once did), then through the
// store's heard writer (at most one write per second, flushed at the end).
//
// Target: the heard writer's bytes stay within a few of its writes of the
// final list, whatever the number of connects.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "../tests/support/temp_dir.h"
#include "board/shared_store.h"
#include "board/store.h"
#include "files/data_dir.h"

using namespace vyr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int connects = 10000;

struct Written {
    std::uint64_t writes = 0;
    std::uint64_t bytes = 0;
};

// A write's bytes: the new list, and the copy of the file it replaces.
void count(Written& total, const HeardSnapshot& snapshot) {
    std::error_code ec;
    const auto old_size = std::filesystem::file_size(snapshot.file, ec);
    total.bytes += snapshot.text.size() + (ec ? 0 : old_size);
    ++total.writes;
}

void report(const char* what, const Written& w, Clock::duration took) {
    std::printf("%-28s %6llu writes  %10.1f MB  %8.0f ms\n", what, static_cast<unsigned long long>(w.writes),
                static_cast<double>(w.bytes) / 1e6,
                std::chrono::duration<double, std::milli>(took).count());
}

std::string callsign(int i) { return "QQ" + std::to_string(i); }

}  // namespace

int main() {
    test::TempDir logs;
    set_data_dir(logs.path());
    {
        test::TempDir dir;
        BoardStore store = board_store_from_files(dir.path());
        Written every;
        const auto start = Clock::now();
        for (int i = 0; i < connects; ++i) {
            note_heard(store, callsign(i));
            const auto snapshot = heard_snapshot(store);
            count(every, snapshot);
            write_heard_snapshot(snapshot);
        }
        report("written at every connect", every, Clock::now() - start);
    }
    {
        test::TempDir dir;
        Written coalesced;
        std::mutex counted;
        SharedBoardStore shared(board_store_from_files(dir.path()),
                                HeardWritePolicy{std::chrono::seconds(1), [&](const HeardSnapshot& snapshot) {
                                                     std::lock_guard lock(counted);
                                                     count(coalesced, snapshot);
                                                     return write_heard_snapshot(snapshot);
                                                 }});
        const auto start = Clock::now();
        for (int i = 0; i < connects; ++i) {
            note_heard(*shared.lock(), callsign(i));
            shared.heard_changed();
        }
        shared.flush_heard();
        std::lock_guard lock(counted);
        report("heard writer (1 s)", coalesced, Clock::now() - start);
    }
    std::printf("(%d connects; the list keeps the latest %zu stations)\n", connects, kHeardListLimit);
    return 0;
}
