#include "files/settings_file.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "files/daily_log.h"
#include "files/data_dir.h"
#include "files/fault_line.h"
#include "files/normalize.h"
#include "files/regular_file.h"
#include "files/settings_watch.h"
#include "text/json_text.h"
#include "text/utf8.h"

namespace vyr {
namespace {

using Steady = std::chrono::steady_clock;

SettingsError failed(std::string message) { return {SettingsErrorKind::Failed, std::move(message)}; }

// How far a file's change time may lag the clock: file systems stamp changes
// with a clock that advances in ticks of up to 10 ms, so a change made in
// the same tick as a look can leave the file's identity as that look saw it.
constexpr std::int64_t kTimestampTickNs = 20'000'000;

// How long an unreadable main file is taken for one still being written:
// an editor or a shell writes it in place (truncated, then one piece or
// more), and a busy machine or a pipe feeding the file can hold the writer
// between two pieces for hundreds of milliseconds.
constexpr std::int64_t kBeingWrittenNs = 2'000'000'000;

std::atomic<std::int64_t> clock_offset_ns{0};
std::atomic<std::uint64_t> file_looks{0};

std::int64_t wall_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

// The clock of the hold-off and of the repeated lines (moved by tests).
Steady::time_point steady_now() {
    return Steady::now() + std::chrono::nanoseconds(clock_offset_ns.load(std::memory_order_relaxed));
}

// The lines a lasting fault would write at every load (the receive loops
// load the settings for every frame) or every save. A read of a new version
// of the files writes its invalid board callsign's line at once.
// Never destroyed: a thread may load the settings while the process ends.
FaultLine& board_callsign_lines() {
    static FaultLine& lines = *new FaultLine;
    return lines;
}
FaultLine& repair_failure_lines() {
    static FaultLine& lines = *new FaultLine;
    return lines;
}
FaultLine& backup_failure_lines() {
    static FaultLine& lines = *new FaultLine;
    return lines;
}
// A settings file whose name holds no regular file (a FIFO, a folder).
FaultLine& not_read_lines() {
    static FaultLine& lines = *new FaultLine;
    return lines;
}

// One look at a file: its identity (none when there is no regular file),
// whether that identity is settled, that is old enough that any later
// change must show in it (an unsettled version is confirmed by its bytes),
// and how long ago its bytes were last written.
struct FileVersion {
    std::optional<FileIdentity> identity;
    bool settled = true;
    std::int64_t written_ago_ns = 0;
};

FileVersion look_at(const std::filesystem::path& path) {
    file_looks.fetch_add(1, std::memory_order_relaxed);
    const auto now = wall_now_ns();
    FileVersion version{file_identity(path)};
    if (version.identity) {
        const auto ns = [](std::int64_t s, std::int64_t n) { return s * 1'000'000'000 + n; };
        version.settled = now - ns(version.identity->changed_s, version.identity->changed_ns) > kTimestampTickNs;
        version.written_ago_ns = now + clock_offset_ns.load(std::memory_order_relaxed) -
                                 ns(version.identity->modified_s, version.identity->modified_ns);
    }
    return version;
}

// The outcome of the last load of "settings.json": the receive loops consult
// the settings for every frame, and parsing the file each time cost more
// than the frame itself. It is reused while the files it came from are the
// same versions. While the data folder is watched (files/settings_watch.h)
// a load that finds the watch's count unchanged reuses it without looking at
// any file; otherwise the load looks: when the main file served it, the
// main file alone (one stat), else the three files the repair looked at.
// Written only under the settings file's lock.
struct LoadMemory {
    std::mutex mutex;
    std::string folder_key;  // data_dir_key() of the folder it was read from
    std::shared_ptr<const SettingsLoad> load;
    bool from_main = false;
    FileVersion main;
    std::string main_bytes;  // what the main file held, when it served the load
    std::optional<FileIdentity> tmp, bak;
    // The watch's count when the files were last found to be these
    // versions; none when they were not watched.
    std::optional<std::uint64_t> checked_at;
    // A repair held off while the main file may still be being written: the
    // companion's record serves until then, and the first load after that
    // reads the files again (and repairs), whether or not they changed.
    std::optional<Steady::time_point> repair_due;
    // The last repair could not write the main file: no outcome is kept, and
    // each load reads and repairs again, the same fault as the last one.
    bool repair_failing = false;
    // The invalid board callsign's line of the outcome's read.
    std::optional<std::string> board_line;
};

LoadMemory& load_memory() {
    static LoadMemory memory;
    return memory;
}

bool repair_is_due(const LoadMemory& memory) { return memory.repair_due && steady_now() >= *memory.repair_due; }

// A reused outcome and the board line it is due to repeat, written once the
// memory's lock is released.
struct Reuse {
    std::shared_ptr<const SettingsLoad> load;
    std::optional<std::string> board_line;
};

Reuse reuse(LoadMemory& memory) {
    Reuse reused{memory.load, std::nullopt};
    if (memory.board_line && board_callsign_lines().due(*memory.board_line, steady_now()))
        reused.board_line = memory.board_line;
    return reused;
}

std::shared_ptr<const SettingsLoad> served(Reuse reused) {
    if (reused.board_line) log_raw(*reused.board_line);
    return std::move(reused.load);
}

// One file read once: the record (or why there is none), its bytes when it
// could be read, and the lines of the invalid board callsign and of a name
// that holds no file (not logged).
struct FileRead {
    SettingsLoad load;
    std::optional<std::string> bytes = std::nullopt;
    std::optional<std::string> board_line = std::nullopt;
    std::optional<std::string> not_read_line = std::nullopt;
};

FileRead read_settings_bytes(const std::filesystem::path& path);

struct DiskLoad {
    SettingsLoad load;
    std::optional<std::string> main_bytes = std::nullopt;  // set when the main file served the load
    std::optional<std::string> board_line = std::nullopt;
    std::optional<Steady::time_point> repair_due = std::nullopt;  // the repair was held off until then
    bool repair_failed = false;  // the repaired main file could not be written
};

DiskLoad load_settings_from_disk(const std::filesystem::path& main);

}  // namespace

SettingsLoad read_settings_file(const std::filesystem::path& path) { return read_settings_bytes(path).load; }

AppSettings settings_or_default(const SettingsLoad& load) {
    if (const auto* s = std::get_if<AppSettings>(&load)) return *s;
    return default_settings();
}

std::filesystem::path settings_file_path() { return data_path("settings.json"); }

std::filesystem::path settings_backup_path(const std::filesystem::path& main) {
    auto bak = main;
    bak += ".bak";
    return bak;
}

FileLock lock_settings_file() { return lock_data_file(settings_file_path()); }

namespace {

FileRead read_settings_bytes(const std::filesystem::path& path) {
    file_looks.fetch_add(1, std::memory_order_relaxed);
    if (!file_metadata_readable(path)) return {SettingsError{SettingsErrorKind::Missing, {}}};
    auto read = read_regular_file(path);
    if (!read.bytes) {
        auto line = read.not_a_file ? std::optional(not_read_line(path.filename().string(), read)) : std::nullopt;
        return {failed("Failed to read settings: " + read.error), std::nullopt, std::nullopt, std::move(line)};
    }
    auto& bytes = read.bytes;
    if (!is_valid_utf8(*bytes)) return {failed("Failed to read settings: stream did not contain valid UTF-8")};
    // Deliberate: a key given twice anywhere makes the file unreadable (and so
    // repairable from a companion) instead of silently keeping the last value.
    auto parsed = parse_json_text(*bytes);
    if (auto* message = std::get_if<std::string>(&parsed)) return {failed("Failed to parse settings: " + *message)};
    auto record = settings_from_value(std::get<ParsedJson>(parsed));
    if (auto* message = std::get_if<std::string>(&record)) return {failed("Failed to parse settings: " + *message)};
    auto& settings = std::get<AppSettings>(record);
    auto board_line = normalize_after_read(settings);
    return {std::move(settings), std::move(bytes), std::move(board_line)};
}

// The main file's record as the file is now, when it reads as one; none
// otherwise. Repairs nothing, remembers nothing and logs nothing: the
// invalid board callsign's line is left to the full read that follows.
std::shared_ptr<const SettingsLoad> main_file_as_it_is(const std::filesystem::path& main) {
    auto load = read_settings_file(main);
    if (!std::holds_alternative<AppSettings>(load)) return nullptr;
    return std::make_shared<const SettingsLoad>(std::move(load));
}

// The remembered outcome when the watch has seen no change since it was
// checked; none otherwise. Looks at no file.
std::shared_ptr<const SettingsLoad> unchanged_since(const std::string& folder_key, std::uint64_t count) {
    auto& memory = load_memory();
    Reuse reused;
    {
        std::lock_guard lock(memory.mutex);
        if (!memory.load || memory.checked_at != count || memory.folder_key != folder_key || repair_is_due(memory))
            return nullptr;
        reused = reuse(memory);
    }
    return served(std::move(reused));
}

// The remembered outcome when the files are still the versions it came
// from; none when the load must read them. `count` is the watch's count
// taken before the look, noted with the outcome once it is confirmed.
std::shared_ptr<const SettingsLoad> remembered_load(const std::string& folder_key, const std::filesystem::path& main,
                                                    std::optional<std::uint64_t> count) {
    const auto seen = look_at(main);
    auto& memory = load_memory();
    std::unique_lock lock(memory.mutex);
    if (!memory.load || memory.folder_key != folder_key || memory.main.identity != seen.identity ||
        repair_is_due(memory))
        return nullptr;
    auto load = memory.load;
    if (memory.from_main) {
        if (!memory.main.settled) {
            // A version too recent to trust its identity: the same bytes are
            // the same settings, so only a real change parses (and logs) again.
            lock.unlock();
            const auto bytes = read_regular_file(main).bytes;
            lock.lock();
            if (!bytes || memory.load != load || memory.main.identity != seen.identity || *bytes != memory.main_bytes)
                return nullptr;
            memory.main.settled = seen.settled;
        }
    } else {
        if (!memory.main.settled) return nullptr;
        lock.unlock();
        const auto tmp = look_at(temp_path_for(main));
        const auto bak = look_at(settings_backup_path(main));
        lock.lock();
        if (memory.load != load || !tmp.settled || !bak.settled || memory.tmp != tmp.identity ||
            memory.bak != bak.identity)
            return nullptr;
    }
    memory.checked_at = count;
    auto reused = reuse(memory);
    lock.unlock();
    return served(std::move(reused));
}

}  // namespace

std::shared_ptr<const SettingsLoad> load_settings_shared() {
    auto folder_key = data_dir_key();
    // Taken before any file is looked at: every change the count includes
    // was finished before the look, and a later one moves the count again,
    // so an outcome noted with this count is never older than it claims.
    const auto count = settings_change_count(folder_key);
    if (count) {
        if (auto load = unchanged_since(folder_key, *count)) return load;
    }
    const auto main = settings_file_path();
    if (auto load = remembered_load(folder_key, main, count)) return load;

    auto lock = try_lock_data_file(main);
    if (!lock) {
        // Another thread saves or repairs the settings and may be waiting on
        // the disk meanwhile (a save syncs twice); a receive loop asking
        // for a frame must not wait with it. The main file is replaced by
        // one rename, so what it holds now is a whole version, and a save
        // still under way has not finished yet, so the version before it
        // is as current. Only a main file that reads as a record is taken
        // so, and it is not remembered (that is written under the lock);
        // anything else waits for the lock and the repair.
        if (auto current = main_file_as_it_is(main)) return current;
        lock = lock_data_file(main);
    }
    // Another thread may have read the same versions while this one waited.
    if (auto load = remembered_load(folder_key, main, count)) return load;
    // Looked at before reading: a file that changes while it is read shows
    // another identity at the next load, which then reads it again.
    const auto main_version = look_at(main);
    const auto tmp = look_at(temp_path_for(main)).identity;
    const auto bak = look_at(settings_backup_path(main)).identity;
    auto disk = load_settings_from_disk(main);
    auto loaded = std::make_shared<const SettingsLoad>(std::move(disk.load));
    auto& memory = load_memory();
    std::unique_lock remember(memory.mutex);
    // A repair tried again reads the same files as the one that failed: its
    // line is one more sighting of the same fault, not a new version's.
    if (!memory.repair_failing) board_callsign_lines().ended();
    const bool board_line_due = disk.board_line && board_callsign_lines().due(*disk.board_line, steady_now());
    memory.repair_failing = disk.repair_failed;
    if (disk.repair_failed) {
        // Kept for no load: the next one repairs again, until it can.
        memory.load.reset();
        remember.unlock();
        if (board_line_due) log_raw(*disk.board_line);
        return loaded;
    }
    memory.folder_key = std::move(folder_key);
    memory.load = loaded;
    memory.from_main = disk.main_bytes.has_value();
    memory.main = main_version;
    memory.main_bytes = disk.main_bytes.value_or(std::string());
    memory.tmp = tmp;
    memory.bak = bak;
    memory.checked_at = count;
    memory.repair_due = disk.repair_due;
    memory.board_line = disk.board_line;
    remember.unlock();
    if (board_line_due) log_raw(*disk.board_line);
    return loaded;
}

SettingsLoad load_settings_file() { return *load_settings_shared(); }

namespace {

// A file skipped because its name holds no regular file: skipped like a
// copy that cannot be read, and told, once a minute while it lasts (a
// repair that keeps failing reads the files again at every load).
void tell_not_read(const FileRead& read) {
    if (read.not_read_line && not_read_lines().due(*read.not_read_line, steady_now()))
        append_log_line("settings", *read.not_read_line);
}

DiskLoad load_settings_from_disk(const std::filesystem::path& main) {
    auto loaded = read_settings_bytes(main);
    if (std::holds_alternative<AppSettings>(loaded.load)) {
        repair_failure_lines().ended();
        not_read_lines().ended();
        return {std::move(loaded.load), std::move(loaded.bytes), std::move(loaded.board_line)};
    }
    tell_not_read(loaded);

    const char* source = "tmp";
    auto restored = read_settings_bytes(temp_path_for(main));
    tell_not_read(restored);
    if (!std::holds_alternative<AppSettings>(restored.load)) {
        source = "bak";
        restored = read_settings_bytes(settings_backup_path(main));
        tell_not_read(restored);
    }
    const bool main_missing = !file_metadata_readable(main);
    if (!std::holds_alternative<AppSettings>(restored.load)) {
        if (main_missing) return {SettingsError{SettingsErrorKind::Missing, {}}};
        return {failed("Failed to parse settings: main, .tmp, and .bak all unreadable")};
    }
    // An editor or a shell that writes the file in place truncates it and
    // then writes it, in one piece or more: a load in between sees an empty
    // or cut file. Repairing it then would put the companion over the edit,
    // and the pieces still to come would go to the file it replaced. So a
    // main file written within the last two seconds is only answered from
    // its companion, and repaired by the first load after that if it is
    // still unreadable. Looked at after the read, which may have caught the
    // file between two pieces.
    if (!main_missing) {
        const auto now_seen = look_at(main);
        const auto ago = now_seen.written_ago_ns;
        if (now_seen.identity && ago > -kBeingWrittenNs && ago < kBeingWrittenNs)
            return {std::move(restored.load), std::nullopt, std::move(restored.board_line),
                    steady_now() + std::chrono::nanoseconds(kBeingWrittenNs - ago)};
    }
    // The repair is logged once it is made; while it cannot be, every load
    // tries again and its failure is logged once a minute.
    DiskLoad disk{std::move(restored.load), std::nullopt, std::move(restored.board_line)};
    if (auto err = write_settings_atomic(main, std::get<AppSettings>(disk.load))) {
        const auto line = "self-heal promote failed: " + *err;
        if (repair_failure_lines().due(line, steady_now())) append_log_line("settings", line);
        disk.repair_failed = true;
        return disk;
    }
    repair_failure_lines().ended();
    append_log_line("settings", std::string("self-heal: settings.json ") + (main_missing ? "missing" : "corrupt") +
                                    " \u2014 restored from ." + source);
    return disk;
}

}  // namespace

std::optional<std::string> write_settings_atomic(const std::filesystem::path& path, const AppSettings& settings) {
    const auto err = write_json_atomic(path, settings_to_json(settings), {.create_parent_dirs = true});
    // Counted whether or not it worked: a failed write may have removed the file.
    note_settings_written();
    if (err) return data_file_write_error("settings", *err);
    return std::nullopt;
}

std::optional<std::string> save_settings_file(const AppSettings& settings) {
    const auto main = settings_file_path();
    const auto lock = lock_data_file(main);
    if (std::holds_alternative<AppSettings>(read_settings_file(main))) {
        // A failed copy keeps the older backup whole; the save goes on regardless.
        if (auto err = replace_backup_atomic(main, settings_backup_path(main))) {
            const auto line = "settings.json.bak not replaced, the older backup is kept: " + err->message;
            if (backup_failure_lines().due(line, steady_now())) append_log_line("settings", line);
        } else {
            backup_failure_lines().ended();
        }
    }
    return write_settings_atomic(main, settings);
}

namespace testing_only {
void set_settings_clock_offset(std::chrono::nanoseconds offset) {
    clock_offset_ns.store(offset.count(), std::memory_order_relaxed);
}
std::uint64_t settings_file_looks() { return file_looks.load(std::memory_order_relaxed); }
}  // namespace testing_only

}  // namespace vyr
