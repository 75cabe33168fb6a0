#include "board/store.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "board/board_json.h"
#include "logs/daily_log.h"
#include "logs/utf8.h"
#include "settings/atomic_file.h"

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

// Copies `file` to its backup when the file exists.
BoardWriteError backup_existing(const fs::path& file) {
    if (!file_metadata_readable(file)) return std::nullopt;
    const auto backup = board_backup_path(file);
    std::error_code ec;
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return "copy to " + backup.string() + ": " + ec.message();
    return std::nullopt;
}

}  // namespace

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

DataSnapshot note_data_change(BoardStore& store) {
    // Process-wide, so versions keep rising when a store is read afresh.
    static std::atomic<std::uint64_t> last_version{0};
    DataSnapshot snapshot{store.data_file, {}, {}, ++last_version};
    try {
        snapshot.text = board_data_to_text(store.messages, store.next_id);
    } catch (const std::exception& e) {
        snapshot.error = std::string("serialize: ") + e.what();
    }
    ++store.data_saves_pending;
    return snapshot;
}

DataWriteOutcome write_data_snapshot(const DataSnapshot& snapshot) {
    // The newest version written with success to each data file; guarded by
    // its own small lock, read and changed only while the file's lock is held.
    static std::mutex versions_mutex;
    static std::map<std::string, std::uint64_t> saved;
    // The backup and the write are one step for any other writer of the file.
    const auto lock = lock_data_file(snapshot.file);
    {
        std::lock_guard versions_lock(versions_mutex);
        if (saved[snapshot.file.string()] >= snapshot.version) return {};
    }
    DataWriteOutcome outcome;
    if (!snapshot.error.empty()) {
        outcome.error = snapshot.error;
    } else {
        outcome.error = backup_existing(snapshot.file);
        if (!outcome.error) outcome.error = write_text(snapshot.file, snapshot.text);
    }
    outcome.written_as = file_identity(snapshot.file);
    if (!outcome.error) {
        std::lock_guard versions_lock(versions_mutex);
        auto& newest = saved[snapshot.file.string()];
        newest = std::max(newest, snapshot.version);
    }
    return outcome;
}

void note_data_written(BoardStore& store, const DataSnapshot& snapshot, const DataWriteOutcome& outcome) {
    if (store.data_saves_pending > 0) --store.data_saves_pending;
    if (!outcome.written_as || snapshot.version < store.data_seen_version) return;
    store.data_seen_version = snapshot.version;
    store.data_seen = outcome.written_as;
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
    static std::mutex versions_mutex;
    static std::map<std::string, std::uint64_t> written;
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
    if (err) log_raw("Message board: heard save failed: " + *err);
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
