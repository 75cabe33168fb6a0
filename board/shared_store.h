#pragma once
// One board store per data folder for the whole process. Every link's board
// and the board console work on the same store behind one lock, so a save by
// one user never drops what another user saved in between.
//
// Lock order: the store's lock is taken last (after a Connection's lock or
// the AppState lock) and nothing else is locked while it is held, except the
// per-file write lock of a save.
#include <filesystem>
#include <memory>
#include <mutex>

#include "board/store.h"

namespace vyr {

class SharedBoardStore {
public:
    explicit SharedBoardStore(BoardStore store) : store_(std::move(store)) {}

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

private:
    std::mutex mutex_;
    BoardStore store_;
};

using BoardStorePtr = std::shared_ptr<SharedBoardStore>;

// Writes a heard snapshot taken under the store's lock, with no lock held
// but the file's, then notes the file in the store (note_heard_written).
void save_heard_snapshot(const BoardStorePtr& store, const HeardSnapshot& snapshot);

// Writes a data snapshot taken under the store's lock, with no lock held
// but the file's, then notes the write in the store (note_data_written).
DataWriteOutcome save_data_snapshot(const BoardStorePtr& store, const DataSnapshot& snapshot);

// The process's store for this data folder, read from its files
// (board_store_from_files) at the first open and kept for the process's
// life. An open that finds either file changed by someone else since the
// store last read or wrote it reads the files again into the same store.
// Never fails.
BoardStorePtr open_board_store(const std::filesystem::path& data_folder);

// Creates the folder and reads both files. A missing or unreadable file is
// restored from its ".tmp" or ".bak" copy (and written back); with no
// readable copy that part starts empty. Reports damage on standard error.
// Notes each file's identity as it read or wrote it.
BoardStore board_store_from_files(const std::filesystem::path& data_folder);

}  // namespace vyr
