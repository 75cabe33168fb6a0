#include "settings/settings_file.h"

#include <functional>
#include <mutex>

#include "logs/daily_log.h"
#include "logs/data_dir.h"
#include "logs/utf8.h"
#include "settings/json_text.h"
#include "settings/normalize.h"

namespace vyr {
namespace {

SettingsError failed(std::string message) { return {SettingsErrorKind::Failed, std::move(message)}; }

// The last file read successfully, with the identity it had just before it
// was read: a file whose identity is unchanged holds the same bytes, so its
// record is reused instead of parsed again.
struct ReadCache {
    std::mutex mutex;
    std::filesystem::path path;
    FileIdentity identity;
    std::optional<AppSettings> settings;
};

ReadCache& read_cache() {
    static ReadCache cache;
    return cache;
}

// The outcome of the last load of "settings.json", kept in memory: the
// receive loops read the settings for every frame, and going to the disk
// each time (up to seven stat calls when there is no file) cost more than
// the frame itself. A save through this module forgets it, so the program's
// own changes are seen at once; a change made by hand is seen once the
// refresh window has passed. Written only under the settings file's lock.
struct LoadMemory {
    std::mutex mutex;
    std::string folder_key;  // data_dir_key() of the folder it was read from
    std::shared_ptr<const SettingsLoad> load;
    std::chrono::steady_clock::time_point checked;
};

LoadMemory& load_memory() {
    static LoadMemory memory;
    return memory;
}

std::mutex clock_mutex;
std::function<std::chrono::steady_clock::time_point()> test_clock;

std::chrono::steady_clock::time_point settings_now() {
    {
        std::lock_guard lock(clock_mutex);
        if (test_clock) return test_clock();
    }
    return std::chrono::steady_clock::now();
}

void forget_loaded_settings() {
    auto& memory = load_memory();
    std::lock_guard lock(memory.mutex);
    memory.load.reset();
}

SettingsLoad read_settings_file_uncached(const std::filesystem::path& path);
SettingsLoad load_settings_from_disk(const std::filesystem::path& main);

}  // namespace

SettingsLoad read_settings_file(const std::filesystem::path& path) {
    const auto identity = file_identity(path);
    auto& cache = read_cache();
    if (identity) {
        std::lock_guard lock(cache.mutex);
        if (cache.settings && cache.path == path && cache.identity == *identity) return *cache.settings;
    }
    auto loaded = read_settings_file_uncached(path);
    if (identity && std::holds_alternative<AppSettings>(loaded)) {
        // Stored under the identity seen before reading: if the file changed
        // in between, the next look sees another identity and reads again.
        std::lock_guard lock(cache.mutex);
        cache.path = path;
        cache.identity = *identity;
        cache.settings = std::get<AppSettings>(loaded);
    }
    return loaded;
}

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

SettingsLoad read_settings_file_uncached(const std::filesystem::path& path) {
    if (!file_metadata_readable(path)) return SettingsError{SettingsErrorKind::Missing, {}};
    std::string error;
    const auto bytes = read_file_bytes(path, error);
    if (!bytes) return failed("Failed to read settings: " + error);
    if (!is_valid_utf8(*bytes)) return failed("Failed to read settings: stream did not contain valid UTF-8");
    // Deliberate: a key given twice anywhere makes the file unreadable (and so
    // repairable from a companion) instead of silently keeping the last value.
    auto parsed = parse_json_text(*bytes);
    if (auto* message = std::get_if<std::string>(&parsed)) return failed("Failed to parse settings: " + *message);
    auto record = settings_from_value(std::get<ParsedJson>(parsed));
    if (auto* message = std::get_if<std::string>(&record)) return failed("Failed to parse settings: " + *message);
    auto& settings = std::get<AppSettings>(record);
    normalize_after_read(settings);
    return std::move(settings);
}

}  // namespace

std::shared_ptr<const SettingsLoad> load_settings_shared() {
    auto folder_key = data_dir_key();
    const auto now = settings_now();
    auto& memory = load_memory();
    {
        std::lock_guard lock(memory.mutex);
        if (memory.load && memory.folder_key == folder_key && now - memory.checked < kSettingsRefresh)
            return memory.load;
    }
    const auto main = settings_file_path();
    const auto lock = lock_data_file(main);
    auto loaded = std::make_shared<const SettingsLoad>(load_settings_from_disk(main));
    std::lock_guard remember(memory.mutex);
    memory.folder_key = std::move(folder_key);
    memory.load = loaded;
    memory.checked = now;
    return loaded;
}

SettingsLoad load_settings_file() { return *load_settings_shared(); }

namespace {

SettingsLoad load_settings_from_disk(const std::filesystem::path& main) {
    auto loaded = read_settings_file(main);
    if (std::holds_alternative<AppSettings>(loaded)) return loaded;

    const char* source = "tmp";
    auto restored = read_settings_file(temp_path_for(main));
    if (!std::holds_alternative<AppSettings>(restored)) {
        source = "bak";
        restored = read_settings_file(settings_backup_path(main));
    }
    const bool main_missing = !file_metadata_readable(main);
    if (!std::holds_alternative<AppSettings>(restored)) {
        if (main_missing) return SettingsError{SettingsErrorKind::Missing, {}};
        return failed("Failed to parse settings: main, .tmp, and .bak all unreadable");
    }
    append_log_line("settings", std::string("self-heal: settings.json ") + (main_missing ? "missing" : "corrupt") +
                                    " \u2014 restored from ." + source);
    if (auto err = write_settings_atomic(main, std::get<AppSettings>(restored))) {
        append_log_line("settings", "self-heal promote failed: " + *err);
    }
    return restored;
}

}  // namespace

std::optional<std::string> write_settings_atomic(const std::filesystem::path& path, const AppSettings& settings) {
    const auto err = write_json_atomic(path, settings_to_json(settings), {.create_parent_dirs = true});
    // After the write, so no load that began before it can keep the old
    // record; even a failed write may have moved files.
    forget_loaded_settings();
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

namespace testing_only {

void set_settings_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard lock(clock_mutex);
    test_clock = std::move(clock);
}

}  // namespace testing_only

}  // namespace vyr
