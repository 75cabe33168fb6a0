#include "files/settings_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "files/data_dir.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWatchedNames[] = {"settings.json", "settings.json.tmp", "settings.json.bak"};

// Whatever changes a settings file's bytes or whether it can be read, and
// every way the folder itself can go away.
constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder's own entry in its parent: made, removed or renamed, so a folder
// that is missing, or replaced by another, is watched again.
constexpr std::uint32_t kParentEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kWatchGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

class FolderWatch {
public:
    // The count after reading the queued events; none while the folder
    // cannot be watched.
    std::optional<std::uint64_t> changes(std::string_view key) {
        std::lock_guard lock(mutex_);
        if (!available_) return std::nullopt;
        if (key != key_) {
            key_ = std::string(key);
            locate(data_dir());
            set_up_again_ = true;
        }
        if (watching_) read_events();
        if ((!watching_ || set_up_again_) && !set_up()) return std::nullopt;
        return count_.load(std::memory_order_acquire);
    }

    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
    void count_change() { count_.fetch_add(1, std::memory_order_acq_rel); }

    void set_available(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
        drop_watches();
        watching_ = false;
        count_change();
    }

private:
    void locate(const fs::path& folder) {
        std::error_code ec;
        auto absolute = fs::absolute(folder, ec);
        if (ec) absolute = folder;
        absolute = absolute.lexically_normal();
        // "/data/" names the folder "data", not an empty last part.
        if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
            absolute = absolute.parent_path();
        folder_ = absolute;
        name_ = absolute.filename().string();
        parent_ = absolute.has_parent_path() && absolute.parent_path() != absolute ? absolute.parent_path() : fs::path();
    }

    // Watches the parent first, so a folder made between the two steps is
    // still reported. Watching means the folder is watched, or it is missing
    // and its parent is.
    bool set_up() {
        drop_watches();
        set_up_again_ = false;
        // Every set-up counts as a change: nothing was watched before it.
        count_change();
        if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return watching_ = false;
        if (!parent_.empty()) parent_wd_ = ::inotify_add_watch(fd_, parent_.c_str(), kParentEvents);
        folder_wd_ = ::inotify_add_watch(fd_, folder_.c_str(), kFolderEvents);
        const bool folder_missing = folder_wd_ < 0 && errno == ENOENT;
        watching_ = folder_wd_ >= 0 || (folder_missing && parent_wd_ >= 0);
        if (!watching_) drop_watches();
        return watching_;
    }

    void drop_watches() {
        for (int* wd : {&folder_wd_, &parent_wd_}) {
            if (*wd >= 0 && fd_ >= 0) (void)::inotify_rm_watch(fd_, *wd);
            *wd = -1;
        }
    }

    void read_events() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const auto n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                // The descriptor itself failed: look at the files from now on,
                // setting a new watch up at the next load.
                ::close(fd_);
                fd_ = -1;
                folder_wd_ = parent_wd_ = -1;
                watching_ = false;
                count_change();
            }
            if (n <= 0) return;
            for (const char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                on_event(*event);
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    void on_event(const inotify_event& event) {
        const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: any file may have changed.
            count_change();
        } else if (event.wd == folder_wd_ && folder_wd_ >= 0) {
            if (event.mask & kWatchGone) {
                count_change();
                set_up_again_ = true;
            } else if (std::find(std::begin(kWatchedNames), std::end(kWatchedNames), name) !=
                       std::end(kWatchedNames)) {
                count_change();
            }
        } else if (event.wd == parent_wd_ && parent_wd_ >= 0) {
            if ((event.mask & kWatchGone) || name == name_) {
                count_change();
                set_up_again_ = true;
            }
        }
        // Anything else belongs to a watch already dropped.
    }

    std::mutex mutex_;
    int fd_ = -1;
    bool available_ = true;
    std::string key_;  // data_dir_key() of the folder watched
    fs::path folder_, parent_;
    std::string name_;  // the folder's name in its parent
    int folder_wd_ = -1, parent_wd_ = -1;
    bool watching_ = false;
    bool set_up_again_ = false;  // the folder or its parent went or came: watch them by their paths again
    std::atomic<std::uint64_t> count_{0};
};

FolderWatch& folder_watch() {
    // Outlives the exit handlers: a thread may still load the settings while
    // the process ends.
    static FolderWatch* watch = new FolderWatch;
    return *watch;
}

// The read of the running SettingsChangesRead on this thread.
struct ReadOnThisThread {
    int depth = 0;
    std::string key;
    bool watching = false;
};
thread_local ReadOnThisThread this_thread_read;

}  // namespace

std::optional<std::uint64_t> settings_change_count(std::string_view folder_key) {
    auto& read = this_thread_read;
    if (read.depth > 0 && read.watching && read.key == folder_key) return folder_watch().count();
    return folder_watch().changes(folder_key);
}

void note_settings_written() { folder_watch().count_change(); }

SettingsChangesRead::SettingsChangesRead() {
    auto& read = this_thread_read;
    if (read.depth++ > 0) return;
    read.key = data_dir_key();
    read.watching = folder_watch().changes(read.key).has_value();
}

SettingsChangesRead::~SettingsChangesRead() { --this_thread_read.depth; }

namespace testing_only {
void set_settings_watch_available(bool available) { folder_watch().set_available(available); }
}  // namespace testing_only

}  // namespace vyr
