#include "board/store.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "board/board_json.h"
#include "files/daily_log.h"
#include "text/utf8.h"
#include "files/atomic_file.h"
#include "files/regular_file.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

BoardWriteError write_text(const fs::path& path, const std::string& text) {
    const auto err = write_text_atomic(path, text);
    if (!err) return std::nullopt;
    if (err->step == AtomicWriteError::Step::Rename) return "rename to " + path.string() + ": " + err->message;
    return "write " + board_temp_path(path).string() + ": " + err->message;
}

template <class Serialize>
BoardWriteError serialize_and_write(const fs::path& path, Serialize&& serialize) {
    std::string text;
    try {
        text = serialize();
    } catch (const std::exception& e) {
        return std::string("serialize: ") + e.what();
    }
    return write_text(path, text);
}

// Copies `file` to its backup when it is a regular file; the backup is
// replaced whole or not at all. A FIFO or a folder at the file's name holds
// nothing to keep, and copying it would fail every save for good.
BoardWriteError backup_existing(const fs::path& file) {
    if (!file_identity(file)) return std::nullopt;
    const auto backup = board_backup_path(file);
    if (const auto err = replace_backup_atomic(file, backup)) return "copy to " + backup.string() + ": " + err->message;
    return std::nullopt;
}

}  // namespace

FaultLine& board_save_failure_lines() {
    // Never destroyed: a save may still be at work while the process ends.
    static FaultLine& lines = *new FaultLine;
    return lines;
}

std::optional<std::string> read_board_file(const fs::path& path) {
    // Never destroyed: a save may still be at work while the process ends.
    static auto& not_read_lines = *new FaultLine;
    auto read = read_regular_file(path);
    if (read.not_a_file) {
        const auto line = "Message board: " + not_read_line(path.string(), read);
        if (not_read_lines.due(line)) log_raw(line);
    }
    return std::move(read.bytes);
}

fs::path board_backup_path(const fs::path& file) { return fs::path(file.string() + ".bak"); }
fs::path board_temp_path(const fs::path& file) { return temp_path_for(file); }

BoardWriteError write_board_data(const fs::path& path, const BbsData& data) {
    return serialize_and_write(path, [&] { return board_data_to_text(data.messages, data.next_id); });
}

BoardWriteError write_heard_list(const fs::path& path, const HeardList& heard) {
    return serialize_and_write(path, [&] { return heard_list_to_text(heard); });
}

BoardWriteError save_board_data(BoardStore& store) {
    // A snapshot too, so it takes its place among snapshots still being
    // written for board users and none of them can put older data back.
    const auto snapshot = note_data_change(store);
    const auto outcome = write_data_snapshot(snapshot);
    note_data_written(store, snapshot, outcome);
    return outcome.error;
}

namespace {

// Process-wide, so versions keep rising when a store is read afresh.
std::atomic<std::uint64_t> last_data_version{0};

// What became of the snapshots of one data file. Guarded by its own small
// lock, read and changed only while the file's lock is held.
struct DataFileWrites {
    std::uint64_t saved = 0;  // the newest version written with success
    // Snapshots up to this version are refused: they were taken before the
    // store went back to the file after a failed write, so they may hold the
    // change that failed. The largest value while that step is still to come.
    std::uint64_t refused_through = 0;
};
// Never destroyed, like the file locks: a heard writer may still be at work
// while the process runs its exit handlers.
std::mutex& writes_mutex = *new std::mutex;
std::map<std::string, DataFileWrites>& data_writes = *new std::map<std::string, DataFileWrites>;

constexpr std::uint64_t kRefuseAll = std::numeric_limits<std::uint64_t>::max();

// The data as a fresh open would read it: the main file, else its ".tmp",
// else its ".bak"; an empty board when there is none. None when files are
// there but none of them reads.
std::optional<BbsData> data_on_disk(const fs::path& file) {
    bool any = false;
    for (const auto& path : {file, board_temp_path(file), board_backup_path(file)}) {
        if (!file_metadata_readable(path)) continue;
        any = true;
        if (const auto text = read_board_file(path))
            if (auto data = board_data_from_text(*text)) return data;
    }
    if (any) return std::nullopt;
    return BbsData{};
}

// After a failed write the store takes the messages from the disk again, so
// what the user was told failed is neither listed nor written by a later
// save. Numbers already handed out are not handed out again.
void return_to_disk(BoardStore& store) {
    const auto lock = lock_data_file(store.data_file);
    if (const auto data = data_on_disk(store.data_file)) {
        store.messages = data->messages;
    } else {
        const auto line = "Message board: no readable copy of " + store.data_file.string() +
                          " after a failed save; the messages in memory are kept";
        if (board_save_failure_lines().due(line)) log_raw(line);
    }
    store.data_seen = file_identity(store.data_file);
    std::lock_guard writes_lock(writes_mutex);
    // Every snapshot taken before now (the caller holds the store's lock,
    // under which snapshots are taken) came from the store as it was.
    data_writes[store.data_file.string()].refused_through = last_data_version.load();
}

}  // namespace

DataSnapshot note_data_change(BoardStore& store) {
    DataSnapshot snapshot{store.data_file, {}, {}, ++last_data_version};
    try {
        snapshot.text = board_data_to_text(store.messages, store.next_id);
    } catch (const std::exception& e) {
        snapshot.error = std::string("serialize: ") + e.what();
    }
    ++store.data_saves_pending;
    return snapshot;
}

DataWriteOutcome write_data_snapshot(const DataSnapshot& snapshot) {
    // The backup and the write are one step for any other writer of the file.
    const auto lock = lock_data_file(snapshot.file);
    {
        std::lock_guard writes_lock(writes_mutex);
        const auto& writes = data_writes[snapshot.file.string()];
        if (writes.saved >= snapshot.version) return {};
        if (snapshot.version <= writes.refused_through)
            return {"not written: an earlier save of " + snapshot.file.string() + " failed", std::nullopt, false};
    }
    DataWriteOutcome outcome;
    if (!snapshot.error.empty()) {
        outcome.error = snapshot.error;
    } else {
        outcome.error = backup_existing(snapshot.file);
        if (!outcome.error) outcome.error = write_text(snapshot.file, snapshot.text);
    }
    if (outcome.error) {
        // Nothing of a failed save may come back at the next open (which
        // reads the temporary file when the main one is gone).
        ::unlink(board_temp_path(snapshot.file).c_str());
        outcome.failed = true;
    }
    outcome.written_as = file_identity(snapshot.file);
    std::lock_guard writes_lock(writes_mutex);
    auto& writes = data_writes[snapshot.file.string()];
    if (outcome.failed) {
        writes.refused_through = kRefuseAll;
    } else {
        writes.saved = std::max(writes.saved, snapshot.version);
        board_save_failure_lines().ended();
    }
    return outcome;
}

void note_data_written(BoardStore& store, const DataSnapshot& snapshot, const DataWriteOutcome& outcome) {
    if (store.data_saves_pending > 0) --store.data_saves_pending;
    if (outcome.failed) {
        return_to_disk(store);
        return;
    }
    if (!outcome.written_as || snapshot.version < store.data_seen_version) return;
    store.data_seen_version = snapshot.version;
    store.data_seen = outcome.written_as;
}

void note_data_write_failed_without_store(const DataSnapshot& snapshot) {
    const auto lock = lock_data_file(snapshot.file);
    std::lock_guard writes_lock(writes_mutex);
    auto& writes = data_writes[snapshot.file.string()];
    if (writes.refused_through == kRefuseAll) writes.refused_through = last_data_version.load();
}

namespace {

// A board time text "%m/%d/%y %H:%M:%S" reordered so that texts compare as
// the moments they name ("yymmddHHMMSS"); empty when it is not one.
std::string moment_key(std::string_view time) {
    constexpr std::string_view shape = "00/00/00 00:00:00";  // '0' stands for any digit
    if (time.size() != shape.size()) return {};
    for (std::size_t i = 0; i < time.size(); ++i) {
        const bool fits = shape[i] == '0' ? time[i] >= '0' && time[i] <= '9' : time[i] == shape[i];
        if (!fits) return {};
    }
    std::string key;
    for (const std::size_t at : {6, 0, 3, 9, 12, 15}) key.append(time.substr(at, 2));
    return key;
}

// Drops the stations of the oldest connects past the limit, never `latest`
// (connects within one second have the same time).
void bound_heard(HeardList& heard, const std::string& latest) {
    if (heard.size() <= kHeardListLimit) return;
    std::vector<std::pair<std::string, HeardList::iterator>> entries;
    entries.reserve(heard.size());
    for (auto it = heard.begin(); it != heard.end(); ++it)
        if (it->first != latest) entries.emplace_back(moment_key(it->second), it);
    const auto drop = static_cast<std::ptrdiff_t>(heard.size() - kHeardListLimit);
    std::nth_element(entries.begin(), entries.begin() + drop, entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = entries.begin(); it != entries.begin() + drop; ++it) heard.erase(it->second);
}

}  // namespace

void note_heard(BoardStore& store, std::string_view callsign) {
    auto key = utf8_lossy(callsign);
    store.heard[key] = board_timestamp();
    bound_heard(store.heard, key);
}

HeardSnapshot heard_snapshot(const BoardStore& store) {
    // Process-wide, so versions keep rising when a store is read afresh.
    static std::atomic<std::uint64_t> last_version{0};
    HeardSnapshot snapshot{store.heard_file, {}, {}, ++last_version};
    try {
        snapshot.text = heard_list_to_text(store.heard);
    } catch (const std::exception& e) {
        snapshot.error = std::string("serialize: ") + e.what();
    }
    return snapshot;
}

std::optional<FileIdentity> write_heard_snapshot(const HeardSnapshot& snapshot) {
    // The newest version written to each heard file; guarded by its own
    // small lock, read and changed only while the file's lock is held.
    static auto& versions_mutex = *new std::mutex;
    static auto& written = *new std::map<std::string, std::uint64_t>;
    BoardWriteError err;
    std::optional<FileIdentity> written_as;
    {
        const auto lock = lock_data_file(snapshot.file);
        {
            std::lock_guard versions_lock(versions_mutex);
            auto& newest = written[snapshot.file.string()];
            if (newest >= snapshot.version) return std::nullopt;
            newest = snapshot.version;
        }
        if (!snapshot.error.empty()) {
            err = snapshot.error;
        } else {
            err = backup_existing(snapshot.file);
            if (!err) err = write_text(snapshot.file, snapshot.text);
        }
        written_as = file_identity(snapshot.file);
    }
    // Every connect asks for a write: a lasting failure is told once a minute.
    static auto& failure_lines = *new FaultLine;
    if (!err) {
        failure_lines.ended();
    } else if (const auto line = "Message board: heard save failed: " + *err; failure_lines.due(line)) {
        log_raw(line);
    }
    return written_as;
}

void note_heard_written(BoardStore& store, const HeardSnapshot& snapshot, const FileIdentity& written_as) {
    if (snapshot.version < store.heard_seen_version) return;
    store.heard_seen_version = snapshot.version;
    store.heard_seen = written_as;
}

void record_heard(BoardStore& store, std::string_view callsign) {
    note_heard(store, callsign);
    const auto snapshot = heard_snapshot(store);
    if (const auto written_as = write_heard_snapshot(snapshot)) note_heard_written(store, snapshot, *written_as);
}

std::string board_timestamp() { return local_time_text("%m/%d/%y %H:%M:%S"); }

}  // namespace vyr
