#include "commands/settings_commands.h"

#include "files/daily_log.h"
#include "files/atomic_file.h"
#include "files/normalize.h"
#include "files/settings_file.h"

namespace vyr {
namespace {

// The keys whose value differs between the stored and the new record, in
// ascending byte order; colours compare as one object whatever the theme order.
std::string change_text(const SettingsLoad& stored, const AppSettings& next) {
    const auto* old = std::get_if<AppSettings>(&stored);
    if (old == nullptr) return "first save";
    const auto before = settings_to_value(*old);
    const auto after = settings_to_value(next);
    std::string changed;
    for (const auto& [key, value] : after.items()) {
        const auto was = before.find(key);
        if (was != before.end() && *was == value) continue;
        if (!changed.empty()) changed += ", ";
        changed += key;
    }
    return changed.empty() ? "no changes" : changed;
}

}  // namespace

CommandResult load_settings() {
    // Read the way the receive loops read: another client's save that holds
    // the file's lock across a slow disk's syncs is not waited for while the
    // main file reads as a record (it is replaced by one rename, so that is
    // the version before the save). A client's own save is answered before
    // its next load, which so sees it.
    auto settings = settings_or_default(load_settings_file());
    if (!file_metadata_readable(settings_file_path())) {
        // The first start writes the file, under the lock, unless another
        // writer made one meanwhile.
        const auto lock = lock_settings_file();
        settings = settings_or_default(load_settings_file());
        if (!file_metadata_readable(settings_file_path())) (void)save_settings_file(settings);
    }
    return CommandResult::ok(settings_to_json(settings));
}

CommandResult save_settings(AppSettings settings) {
    const auto lock = lock_settings_file();
    // One load serves both the kept colours and the comparison: under the
    // lock the file cannot change between two loads.
    const auto stored = load_settings_file();
    if (!settings.unprotoColors) {
        if (const auto* old = std::get_if<AppSettings>(&stored)) settings.unprotoColors = old->unprotoColors;
    }
    normalize_for_save(settings);
    const auto changes = change_text(stored, settings);
    if (auto error = save_settings_file(settings)) return CommandResult::error(*error);
    // Deliberate: the line is written once the file is, so the log never
    // reports a save that did not happen.
    const auto at = log_clock_now();
    append_log_line("settings", "[" + local_time_text("%H:%M:%S", at) + "] settings saved: " + changes, at);
    return CommandResult::ok();
}

CommandResult reset_settings() {
    return CommandResult::null_or_error(save_settings_file(default_settings()));
}

CommandResult save_window_state(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                                bool maximized) {
    const auto lock = lock_settings_file();
    auto loaded = load_settings_file();
    auto* settings = std::get_if<AppSettings>(&loaded);
    if (settings == nullptr) return CommandResult::ok();
    settings->windowWidth = width;
    settings->windowHeight = height;
    settings->windowX = x;
    settings->windowY = y;
    settings->windowMaximized = maximized;
    return CommandResult::null_or_error(save_settings_file(*settings));
}

}  // namespace vyr
