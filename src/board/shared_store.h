#pragma once
// One board store per data folder for the whole process. Every link's board
// and the board console work on the same store behind one lock, so a save by
// one user never drops what another user saved in between.
//
// Lock order: the store's lock comes after a Connection's lock or the board
// console's (AppState::console_mutex); while it is held nothing else is
// locked but a data file's write lock, the heard writer's own lock and the
// log queue's.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "board/store.h"

namespace vyr {

// How the heard list reaches its file: at most once per `interval`, always
// the latest list, through `write`. `now` reads the steady clock once at
// the start of each write, the moment the next write's wait is timed from.
struct HeardWritePolicy {
    std::chrono::milliseconds interval{1000};
    std::function<std::optional<FileIdentity>(const HeardSnapshot&)> write = write_heard_snapshot;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class SharedBoardStore {
public:
    explicit SharedBoardStore(BoardStore store, HeardWritePolicy policy = {})
        : store_(std::move(store)), policy_(std::move(policy)) {}
    // Stops the heard writer. A change it has not written yet is lost:
    // flush_heard() first.
    ~SharedBoardStore();
    SharedBoardStore(const SharedBoardStore&) = delete;
    SharedBoardStore& operator=(const SharedBoardStore&) = delete;

    // Exclusive access to the store for as long as this object lives.
    class Locked {
    public:
        BoardStore& operator*() const { return *store_; }
        BoardStore* operator->() const { return store_; }

    private:
        friend class SharedBoardStore;
        Locked(std::mutex& m, BoardStore& s) : lock_(m), store_(&s) {}
        std::unique_lock<std::mutex> lock_;
        BoardStore* store_;
    };

    Locked lock() { return Locked(mutex_, store_); }

    // The heard list was changed (note_heard): it is written by the store's
    // writer thread, at once when the last write began `interval` ago or
    // more, else when it has; a burst of connects costs one write per
    // interval. Callers may hold the store's lock.
    void heard_changed();

    // Writes a heard change not yet written, and waits for a write in
    // progress; at shutdown, so no connect is lost. Never with the store's
    // lock held.
    void flush_heard();

private:
    void heard_writer();
    void write_heard_now();

    std::mutex mutex_;
    BoardStore store_;

    const HeardWritePolicy policy_;
    // The writer's state, under its own lock, which is never held while the
    // store's lock is taken.
    std::mutex writer_mutex_;
    std::condition_variable writer_wake_;
    bool heard_pending_ = false;  // a change not yet taken by a write
    bool heard_writing_ = false;  // a write is in progress
    bool writer_running_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point next_write_{};  // no write before this
    std::thread writer_;  // runs while changes come; ends after an interval with none
};

using BoardStorePtr = std::shared_ptr<SharedBoardStore>;

// Writes a data snapshot taken under the store's lock, with no lock held
// but the file's, then notes the write in the store (note_data_written).
DataWriteOutcome save_data_snapshot(const BoardStorePtr& store, const DataSnapshot& snapshot);

// The process's store for this data folder, read from its files
// (board_store_from_files) at the first open and kept for the process's
// life. An open that finds either file changed by someone else since the
// store last read or wrote it reads the files again into the same store.
// Never fails.
BoardStorePtr open_board_store(const std::filesystem::path& data_folder);

// Writes every open store's heard change not yet written (flush_heard); at
// the end of the program, once the runtime has stopped.
void flush_board_stores();

// Creates the folder and reads both files. A missing or unreadable file is
// restored from its ".tmp" or ".bak" copy (and written back); with no
// readable copy that part starts empty. Reports damage on standard error.
// Notes each file's identity as it read or wrote it.
BoardStore board_store_from_files(const std::filesystem::path& data_folder);

}  // namespace vyr
