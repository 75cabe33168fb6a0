#pragma once
// Tells a settings load whether "settings.json", its ".tmp" or its ".bak"
// may have changed since an earlier load, without looking the files up: the
// data folder is watched with inotify, and a count moves with every change
// the watch reports (or this process makes). The receive loops consult the
// settings for every frame; a look-up of the file each time cost more than
// the rest of the frame's routing. What inotify cannot see is missed: a write
// to "settings.json" through a hard link in another folder, and a change made
// by another machine on a network file system.
#include <cstdint>
#include <filesystem>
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

// The log writer's side of the same watch: the folders it writes daily logs
// into are watched on the same descriptor, so the receive loops' read of it
// (SettingsChangesRead) also tells the writer that a log file may have been
// moved, deleted or replaced, and the writer looks its files' names up again
// only then, not before every write.
//
// Watches `folder` and its entry in its parent from now on; false when it
// cannot be watched (the writer then looks its files up itself). A watch
// lasts until log_watch_generation() moves.
bool watch_log_folder(const std::filesystem::path& folder);
// Moves when every log folder's watch was dropped (the descriptor failed, the
// watch was switched off): watch_log_folder must be asked again.
std::uint64_t log_watch_generation();
// A number that moves with every change reported in or around a watched log
// folder (and with every generation); equal numbers mean no change was read
// in between.
std::uint64_t log_folder_change_count();
// Reads the watch's queued events now (one non-blocking read), so that every
// change made before the call is in log_folder_change_count().
void read_folder_watch();
// Whether a SettingsChangesRead that read the watch lives on this thread: an
// entry made now is covered by that read.
bool folder_watch_read_on_this_thread();

namespace testing_only {
// Acts as if no inotify descriptor could be had (false), so loads look at
// the files each time; true watches again.
void set_settings_watch_available(bool available);
}  // namespace testing_only

}  // namespace vyr
