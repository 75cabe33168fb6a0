#pragma once
// The one writer of the daily log files: a thread of its own that takes
// whole pieces of log text from a bounded queue and appends them, so no
// thread that makes an entry (a network thread, the window's thread) ever
// opens or writes a file, and a file planted in the log folder can stall
// only this thread, never a link or a browser.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vyr {

// A daily log file as it is named when its entry is made: the log folder of
// that moment and the file's name in it.
struct LogFileName {
    std::shared_ptr<const std::filesystem::path> folder;
    std::string name;

    bool operator==(const LogFileName& other) const {
        return name == other.name && (folder == other.folder || *folder == *other.folder);
    }
    std::filesystem::path path() const { return *folder / name; }
};

// Whole entries for one file, in the order they were made.
struct LogPiece {
    LogFileName file;
    std::string text;
    std::uint32_t entries = 0;
    // Made on a thread that had just read the folder watch
    // (files/settings_watch.h): a change to the log folder made before these
    // entries is counted there, so the writer need not read the watch itself.
    bool after_watch_read = false;
};

// The queue's bound. A receive loop reads nothing more while the queue is
// this full, so the bytes of its TNC wait in the socket instead of entries
// being dropped; the pieces of a read already taken always go in. Pieces
// made elsewhere (a command, the beacon, a session's timer, the window),
// whose rate no channel sets, are taken past the bound up to twice it, and
// only past that counted as lost (the largest single piece is taken
// whenever the queue is empty).
inline constexpr std::size_t kLogQueueBytes = std::size_t{4} << 20;
inline constexpr std::size_t kLogQueueCeiling = kLogQueueBytes * 2;
// An entry made when nothing was written for this long is written at once;
// one made sooner waits until this long after the last write, together with
// the others made meanwhile. So a quiet station's entries are in the file at
// once, a busy channel costs one wake-up and one write per file per rest
// instead of one per read, and a crash loses at most the entries of the
// last rest. A flush, a queue a quarter full and the process's end cut a
// rest short.
inline constexpr std::chrono::milliseconds kLogRest{100};
// How long the writer keeps a file open that nothing was written to.
inline constexpr std::chrono::seconds kLogIdleClose{10};
// How many files the writer keeps open at once.
inline constexpr std::size_t kLogOpenFiles = 8;
// An entry that cannot be written (a refused file, a failed write, a piece
// past the ceiling) is counted against its category in its folder. One line
// "log: N entries could not be written" in that folder's "raw" log tells the
// count once the category's file takes an entry again (for the "raw" log
// itself: once the line can be written there), and while the file cannot
// be written, at most one such line comes every kLogLossReport.
inline constexpr std::chrono::minutes kLogLossReport{1};

// Who hands pieces over: decides what a full queue does to them.
enum class LogSource {
    // A receive loop, which waits while log_queue_full() before it reads
    // again: its pieces are always taken.
    held_reader,
    // Anyone else: taken up to kLogQueueCeiling.
    other,
};

// Hands the pieces to the writer in their order and never waits; empties
// `pieces`. Once the writer has stopped (the process is ending) the caller
// writes them itself.
void submit_log_pieces(std::vector<LogPiece>& pieces, LogSource source);
void submit_log_piece(LogPiece piece);

// Whether the queue holds kLogQueueBytes or more: a receive loop reads no
// more until it does not.
bool log_queue_full();

// Waits until everything handed over before the call is in its file, or
// given up as lost, for at most `limit`; true when it is. The log pages wait
// so before they read, and the program before it ends.
bool flush_logs(std::chrono::milliseconds limit = std::chrono::seconds(5));

namespace testing_only {
// Forgets the entries counted as lost, so one test's losses are not reported
// in the next test's log.
void forget_lost_log_entries();
// Holds the writer before its next write until released, so a test can fill
// the queue; releasing lets it go on.
void hold_log_writer(bool held);
}  // namespace testing_only

}  // namespace vyr
