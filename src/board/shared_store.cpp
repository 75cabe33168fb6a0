#include "board/shared_store.h"

#include <malloc.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "board/board_json.h"
#include "files/atomic_file.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

void report(const std::string& line) { std::fputs(line.c_str(), stderr); }

template <class T>
struct LoadedFile {
    std::optional<T> value;
    std::optional<FileIdentity> seen;  // the main file as it was read or written back
};

// One file of the store: the main file when it reads, else the first
// readable of its ".tmp" and ".bak" copies, written back to the main file;
// else none.
template <class T, class Parse, class Write>
LoadedFile<T> load_with_recovery(const fs::path& main, Parse parse, Write write_back) {
    // Reading, restoring and writing back are one step for other writers.
    const auto lock = lock_data_file(main);
    // Looked at before reading: a change made while the file is read shows
    // as another identity at the next open, which reads it again.
    LoadedFile<T> loaded{std::nullopt, file_identity(main)};
    if (const auto text = read_board_file(main)) loaded.value = parse(*text);
    if (loaded.value) return loaded;

    const bool main_exists = file_metadata_readable(main);
    // Deliberate: a missing main file beside a readable copy is restored too,
    // so a save interrupted between its rename steps loses nothing.
    if (main_exists) report("*** Warning: " + main.string() + " is corrupted.\n");

    bool any_copy = false;
    for (const auto& copy : {board_temp_path(main), board_backup_path(main)}) {
        any_copy = any_copy || file_metadata_readable(copy);
        const auto text = read_board_file(copy);
        if (!text) continue;
        loaded.value = parse(*text);
        if (!loaded.value) continue;
        report("*** Restoring from backup: " + copy.string() + "\n");
        write_back(main, *loaded.value);  // a failure leaves the restored store in memory only
        loaded.seen = file_identity(main);
        return loaded;
    }
    if (main_exists || any_copy) report("*** Critical: Backup also corrupted.\n");
    return loaded;
}

// A board file of this size or more leaves enough freed parse memory in the
// allocator to be worth handing back to the system after a load.
constexpr std::uint64_t kTrimAfterBytes = 1 << 20;

// True when either file is not as the store last read or wrote it. While
// the store's own data saves are in flight the data file is expected to
// differ, and reading it would drop what they are writing.
bool changed_on_disk(const BoardStore& store) {
    const bool data_changed = store.data_saves_pending == 0 && file_identity(store.data_file) != store.data_seen;
    return data_changed || file_identity(store.heard_file) != store.heard_seen;
}

// Stores stay for the process's life: reading a large board again at every
// console open cost more than keeping it.
std::mutex registry_mutex;
std::map<std::string, BoardStorePtr> registry;

std::string folder_key(const fs::path& folder) {
    std::error_code ec;
    const auto canonical = fs::weakly_canonical(folder, ec);
    return (ec ? folder : canonical).lexically_normal().string();
}

}  // namespace

BoardStore board_store_from_files(const fs::path& data_folder) {
    std::error_code ignored;
    fs::create_directories(data_folder, ignored);

    BoardStore store;
    store.data_file = data_folder / kBoardDataFileName;
    store.heard_file = data_folder / kBoardHeardFileName;

    auto data = load_with_recovery<BbsData>(store.data_file, board_data_from_text,
                                            [](const fs::path& p, const BbsData& d) { write_board_data(p, d); });
    store.data_seen = data.seen;
    if (data.value) {
        store.messages = std::move(data.value->messages);
        store.next_id = data.value->next_id;
    }
    auto heard = load_with_recovery<HeardList>(store.heard_file, heard_list_from_text,
                                               [](const fs::path& p, const HeardList& h) { write_heard_list(p, h); });
    store.heard_seen = heard.seen;
    if (heard.value) store.heard = std::move(*heard.value);
    // glibc keeps freed memory in its arenas; without this a large board's
    // reading stays in the process's size long after it is done.
    if (data.seen && data.seen->size >= kTrimAfterBytes) ::malloc_trim(0);
    return store;
}

BoardStorePtr open_board_store(const fs::path& data_folder) {
    const auto key = folder_key(data_folder);
    std::lock_guard lock(registry_mutex);
    auto& store = registry[key];
    if (!store) return store = std::make_shared<SharedBoardStore>(board_store_from_files(data_folder));
    // Changed by someone else: read again, outside the store's lock so no
    // board user waits for the disk. A save by this process in the meantime
    // makes the reading stale; it is then done again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<FileIdentity> data_seen, heard_seen;
        {
            const auto locked = store->lock();
            if (!changed_on_disk(*locked)) return store;
            data_seen = locked->data_seen;
            heard_seen = locked->heard_seen;
        }
        auto fresh = board_store_from_files(data_folder);
        const auto locked = store->lock();
        if (locked->data_saves_pending == 0 && locked->data_seen == data_seen && locked->heard_seen == heard_seen) {
            *locked = std::move(fresh);
            return store;
        }
    }
    return store;
}

DataWriteOutcome save_data_snapshot(const BoardStorePtr& store, const DataSnapshot& snapshot) {
    auto outcome = write_data_snapshot(snapshot);
    if (store) {
        const auto locked = store->lock();
        note_data_written(*locked, snapshot, outcome);
    } else if (outcome.failed) {
        note_data_write_failed_without_store(snapshot);
    }
    return outcome;
}

void flush_board_stores() {
    std::vector<BoardStorePtr> stores;
    {
        std::lock_guard lock(registry_mutex);
        for (const auto& [folder, store] : registry) stores.push_back(store);
    }
    for (const auto& store : stores) store->flush_heard();
}

SharedBoardStore::~SharedBoardStore() {
    {
        std::lock_guard lock(writer_mutex_);
        stopping_ = true;
    }
    writer_wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void SharedBoardStore::heard_changed() {
    std::lock_guard lock(writer_mutex_);
    heard_pending_ = true;
    if (writer_running_) {
        writer_wake_.notify_all();
        return;
    }
    // A writer that ended has left its loop and never takes the lock again,
    // so joining it here waits for nothing.
    if (writer_.joinable()) writer_.join();
    writer_running_ = true;
    writer_ = std::thread([this] { heard_writer(); });
}

void SharedBoardStore::heard_writer() {
    std::unique_lock lock(writer_mutex_);
    while (true) {
        writer_wake_.wait_until(lock, next_write_, [&] { return stopping_; });
        writer_wake_.wait(lock, [&] { return !heard_writing_ || stopping_; });  // a flush's write
        // No change during a whole interval: the thread ends, and the next
        // change starts another, which writes at once.
        if (stopping_ || !heard_pending_) {
            writer_running_ = false;
            return;
        }
        heard_pending_ = false;
        heard_writing_ = true;
        // Timed from the write's start, not its end (the backup copy, the
        // flush and the rename take their time): a change waits at most one
        // interval for the write that takes it.
        const auto started = policy_.now();
        lock.unlock();
        write_heard_now();
        lock.lock();
        heard_writing_ = false;
        next_write_ = started + policy_.interval;
        writer_wake_.notify_all();
    }
}

void SharedBoardStore::flush_heard() {
    {
        std::unique_lock lock(writer_mutex_);
        writer_wake_.wait(lock, [&] { return !heard_writing_; });
        if (!heard_pending_) return;
        heard_pending_ = false;
        heard_writing_ = true;
    }
    write_heard_now();
    {
        std::lock_guard lock(writer_mutex_);
        heard_writing_ = false;
    }
    writer_wake_.notify_all();
}

void SharedBoardStore::write_heard_now() {
    HeardSnapshot snapshot;
    {
        const auto locked = lock();
        snapshot = heard_snapshot(*locked);
    }
    const auto written_as = policy_.write(snapshot);
    if (!written_as) return;
    const auto locked = lock();
    note_heard_written(*locked, snapshot, *written_as);
}

}  // namespace vyr
