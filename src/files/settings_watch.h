#pragma once
// Tells a settings load whether "settings.json", its ".tmp" or its ".bak"
// may have changed since an earlier load, without looking the files up: the
// data folder is watched with inotify, and a count moves with every change
// the watch reports (or this process makes). The receive loops consult the
// settings for every frame; a look-up of the file each time cost more than
// the rest of the frame's routing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

// A number that grows whenever the settings files of the data folder known
// by `folder_key` (data_dir_key()) may have changed; equal numbers mean no
// change in between. Reads the watch's queued events first (one
// non-blocking read), unless a SettingsChangesRead on this thread did so.
// The first call for a folder sets the watch up. None when the folder cannot
// be watched (no inotify descriptor left, the folder and its parent both
// missing): the caller must look at the files itself.
std::optional<std::uint64_t> settings_change_count(std::string_view folder_key);

// A change this process made to the settings files (a save, a repair):
// counted at once, so the next load looks at the files even when the watch
// has not been read since.
void note_settings_written();

// Reads the watch's queued events now; until it ends, settings loads on this
// thread take the count it found instead of reading the watch again. A
// receive loop makes one after each read of its socket, before that read's
// frames are handled: every change completed before the bytes arrived has
// its event queued by then. Must not live across a suspension point.
class SettingsChangesRead {
public:
    SettingsChangesRead();
    ~SettingsChangesRead();
    SettingsChangesRead(const SettingsChangesRead&) = delete;
    SettingsChangesRead& operator=(const SettingsChangesRead&) = delete;
};

namespace testing_only {
// Acts as if no inotify descriptor could be had (false), so loads look at
// the files each time; true watches again.
void set_settings_watch_available(bool available);
}  // namespace testing_only

}  // namespace vyr
