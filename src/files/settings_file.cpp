#include "files/settings_file.h"

#include <time.h>

#include <mutex>

#include "files/daily_log.h"
#include "files/data_dir.h"
#include "text/utf8.h"
#include "text/json_text.h"
#include "files/normalize.h"

namespace vyr {
namespace {

SettingsError failed(std::string message) { return {SettingsErrorKind::Failed, std::move(message)}; }

// How far a file's change time may lag the clock: file systems stamp changes
// with a clock that advances in ticks of up to 10 ms, so a change made in
// the same tick as a look can leave the file's identity as that look saw it.
constexpr std::int64_t kTimestampTickNs = 20'000'000;

// How long an emptied main file is taken for one being written in place: an
// editor (or a program) truncates it and writes it again, and a busy machine
// can hold the writer between the two steps far longer than a tick.
constexpr std::int64_t kEmptiedFileGraceNs = 1'000'000'000;

// One look at a file: its identity (none when there is no regular file),
// and whether that identity is settled, that is old enough that any later
// change must show in it. An unsettled version is confirmed by its bytes.
struct FileVersion {
    std::optional<FileIdentity> identity;
    bool settled = true;
    std::int64_t age_ns = 0;  // since the last change
};

FileVersion look_at(const std::filesystem::path& path) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FileVersion version{file_identity(path)};
    if (version.identity) {
        const auto ns = [](std::int64_t s, std::int64_t n) { return s * 1'000'000'000 + n; };
        const auto changed = ns(version.identity->changed_s, version.identity->changed_ns);
        version.age_ns = ns(now.tv_sec, now.tv_nsec) - changed;
        version.settled = version.age_ns > kTimestampTickNs;
    }
    return version;
}

// The outcome of the last load of "settings.json": the receive loops consult
// the settings for every frame, and parsing the file each time cost more
// than the frame itself. It is reused while the files it came from are the
// same versions: when the main file served it, the main file alone (one
// stat); otherwise the three files the repair looked at. Written only under
// the settings file's lock.
struct LoadMemory {
    std::mutex mutex;
    std::string folder_key;  // data_dir_key() of the folder it was read from
    std::shared_ptr<const SettingsLoad> load;
    bool from_main = false;
    FileVersion main;
    std::string main_bytes;  // what the main file held, when it served the load
    std::optional<FileIdentity> tmp, bak;
};

LoadMemory& load_memory() {
    static LoadMemory memory;
    return memory;
}

// The main file read once: the record (or why there is none) and, when it
// could be read, its bytes.
struct MainRead {
    SettingsLoad load;
    std::optional<std::string> bytes;
};

MainRead read_settings_bytes(const std::filesystem::path& path);

struct DiskLoad {
    SettingsLoad load;
    std::optional<std::string> main_bytes;  // set when the main file served the load
    bool repair_deferred = false;           // an unreadable main file may still be being written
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

MainRead read_settings_bytes(const std::filesystem::path& path) {
    if (!file_metadata_readable(path)) return {SettingsError{SettingsErrorKind::Missing, {}}, std::nullopt};
    std::string error;
    auto bytes = read_file_bytes(path, error);
    if (!bytes) return {failed("Failed to read settings: " + error), std::nullopt};
    if (!is_valid_utf8(*bytes))
        return {failed("Failed to read settings: stream did not contain valid UTF-8"), std::nullopt};
    // Deliberate: a key given twice anywhere makes the file unreadable (and so
    // repairable from a companion) instead of silently keeping the last value.
    auto parsed = parse_json_text(*bytes);
    if (auto* message = std::get_if<std::string>(&parsed))
        return {failed("Failed to parse settings: " + *message), std::nullopt};
    auto record = settings_from_value(std::get<ParsedJson>(parsed));
    if (auto* message = std::get_if<std::string>(&record))
        return {failed("Failed to parse settings: " + *message), std::nullopt};
    auto& settings = std::get<AppSettings>(record);
    normalize_after_read(settings);
    return {std::move(settings), std::move(bytes)};
}

// The remembered outcome when the files are still the versions it came
// from; none when the load must read them.
std::shared_ptr<const SettingsLoad> remembered_load(const std::string& folder_key,
                                                    const std::filesystem::path& main) {
    const auto seen = look_at(main);
    auto& memory = load_memory();
    std::unique_lock lock(memory.mutex);
    if (!memory.load || memory.folder_key != folder_key || memory.main.identity != seen.identity) return nullptr;
    if (memory.from_main) {
        if (memory.main.settled) return memory.load;
        // A version too recent to trust its identity: the same bytes are the
        // same settings, so only a real change parses (and logs) again.
        lock.unlock();
        std::string error;
        const auto bytes = read_file_bytes(main, error);
        lock.lock();
        if (!bytes || !memory.load || memory.main.identity != seen.identity || *bytes != memory.main_bytes)
            return nullptr;
        memory.main.settled = seen.settled;
        return memory.load;
    }
    if (!memory.main.settled) return nullptr;
    auto load = memory.load;
    lock.unlock();
    const auto tmp = look_at(temp_path_for(main));
    const auto bak = look_at(settings_backup_path(main));
    lock.lock();
    if (memory.load != load || !tmp.settled || !bak.settled || memory.tmp != tmp.identity ||
        memory.bak != bak.identity)
        return nullptr;
    return load;
}

}  // namespace

std::shared_ptr<const SettingsLoad> load_settings_shared() {
    auto folder_key = data_dir_key();
    const auto main = settings_file_path();
    if (auto load = remembered_load(folder_key, main)) return load;

    const auto lock = lock_data_file(main);
    // Another thread may have read the same versions while this one waited.
    if (auto load = remembered_load(folder_key, main)) return load;
    // Looked at before reading: a file that changes while it is read shows
    // another identity at the next load, which then reads it again.
    const auto main_version = look_at(main);
    const auto tmp = look_at(temp_path_for(main)).identity;
    const auto bak = look_at(settings_backup_path(main)).identity;
    auto disk = load_settings_from_disk(main);
    auto loaded = std::make_shared<const SettingsLoad>(std::move(disk.load));
    if (disk.repair_deferred) return loaded;  // looked at again by the next load
    auto& memory = load_memory();
    std::lock_guard remember(memory.mutex);
    memory.folder_key = std::move(folder_key);
    memory.load = loaded;
    memory.from_main = disk.main_bytes.has_value();
    memory.main = main_version;
    memory.main_bytes = disk.main_bytes.value_or(std::string());
    memory.tmp = tmp;
    memory.bak = bak;
    return loaded;
}

SettingsLoad load_settings_file() { return *load_settings_shared(); }

namespace {

DiskLoad load_settings_from_disk(const std::filesystem::path& main) {
    auto loaded = read_settings_bytes(main);
    if (std::holds_alternative<AppSettings>(loaded.load)) return {std::move(loaded.load), std::move(loaded.bytes)};

    const char* source = "tmp";
    auto restored = read_settings_file(temp_path_for(main));
    if (!std::holds_alternative<AppSettings>(restored)) {
        source = "bak";
        restored = read_settings_file(settings_backup_path(main));
    }
    const bool main_missing = !file_metadata_readable(main);
    // An editor that saves in place truncates the file and then writes it: a
    // load in between sees an empty or cut file. Repairing it then would put
    // the backup over the edit, so a main file changed within the clock's
    // tick, or emptied within the last second, is only answered from its
    // companion, and repaired by a later load if it is still unreadable after
    // that. Looked at after the read, which may have caught the file between
    // the two steps.
    const auto now_seen = look_at(main);
    const bool being_written =
        !now_seen.settled || (now_seen.identity && now_seen.identity->size == 0 && now_seen.age_ns < kEmptiedFileGraceNs);
    const bool repair_deferred = !main_missing && being_written;
    if (!std::holds_alternative<AppSettings>(restored)) {
        if (main_missing) return {SettingsError{SettingsErrorKind::Missing, {}}, std::nullopt};
        return {failed("Failed to parse settings: main, .tmp, and .bak all unreadable"), std::nullopt, repair_deferred};
    }
    if (repair_deferred) return {std::move(restored), std::nullopt, true};
    append_log_line("settings", std::string("self-heal: settings.json ") + (main_missing ? "missing" : "corrupt") +
                                    " \u2014 restored from ." + source);
    if (auto err = write_settings_atomic(main, std::get<AppSettings>(restored))) {
        append_log_line("settings", "self-heal promote failed: " + *err);
    }
    return {std::move(restored), std::nullopt};
}

}  // namespace

std::optional<std::string> write_settings_atomic(const std::filesystem::path& path, const AppSettings& settings) {
    const auto err = write_json_atomic(path, settings_to_json(settings), {.create_parent_dirs = true});
    if (err) return data_file_write_error("settings", *err);
    return std::nullopt;
}

std::optional<std::string> save_settings_file(const AppSettings& settings) {
    const auto main = settings_file_path();
    const auto lock = lock_data_file(main);
    if (std::holds_alternative<AppSettings>(read_settings_file(main))) {
        // A failed copy keeps the older backup whole; the save goes on regardless.
        if (auto err = replace_backup_atomic(main, settings_backup_path(main)))
            append_log_line("settings", "settings.json.bak not replaced, the older backup is kept: " + err->message);
    }
    return write_settings_atomic(main, settings);
}

}  // namespace vyr
