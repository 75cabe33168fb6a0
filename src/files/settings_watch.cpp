#include "files/settings_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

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
// What may move, replace or add a name to a daily log in its folder (a hard
// link changes the file's link count: IN_ATTRIB). Not IN_MODIFY: the
// writer's own appends must not count as changes.
constexpr std::uint32_t kLogFolderEvents = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class FolderWatch {
    // A log folder's watch, or (with the folder's name) its parent's.
    struct LogWatch {
        int wd = -1;
        std::string folder_name;
    };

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
        // Read whenever there is a descriptor: the log folders' watches may
        // be on it while the settings' are not.
        if (fd_ >= 0) read_events();
        if ((!watching_ || set_up_again_) && !set_up()) return std::nullopt;
        return count_.load(std::memory_order_acquire);
    }

    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
    void count_change() { count_.fetch_add(1, std::memory_order_acq_rel); }

    void set_available(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
        drop_watches();
        drop_log_watches();
        watching_ = false;
        count_change();
    }

    bool watch_log_folder(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        if (!available_) return false;
        if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return false;
        // The parent first, so the folder's own move or removal after the
        // folder's watch is set is reported either way. IN_MASK_ADD: the
        // settings may watch the same folder with events of their own.
        const auto parent = folder.parent_path();
        if (!parent.empty() && parent != folder) {
            const int wd = ::inotify_add_watch(fd_, parent.c_str(), kParentEvents | IN_MASK_ADD);
            if (wd >= 0) add_log_watch({wd, folder.filename().string()});
        }
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), kLogFolderEvents | IN_MASK_ADD);
        if (wd < 0) return false;
        add_log_watch({wd, {}});
        return true;
    }

    std::uint64_t log_generation() const { return log_generation_.load(std::memory_order_acquire); }
    std::uint64_t log_count() const { return log_count_.load(std::memory_order_acquire); }

    void read_now() {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) read_events();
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
        // A settings watch set on a log watch's folder replaced its events:
        // the log folders are watched anew.
        if (is_log_watch(folder_wd_) || is_log_watch(parent_wd_)) drop_log_watches();
        if (!watching_) drop_watches();
        return watching_;
    }

    void drop_watches() {
        for (int* wd : {&folder_wd_, &parent_wd_}) {
            // A log folder's watch on the same folder goes with it.
            if (is_log_watch(*wd)) drop_log_watches();
            if (*wd >= 0 && fd_ >= 0) (void)::inotify_rm_watch(fd_, *wd);
            *wd = -1;
        }
    }

    void add_log_watch(LogWatch watch) {
        for (const auto& w : log_watches_)
            if (w.wd == watch.wd && w.folder_name == watch.folder_name) return;
        log_watches_.push_back(std::move(watch));
    }

    bool is_log_watch(int wd) const {
        return wd >= 0 && std::any_of(log_watches_.begin(), log_watches_.end(),
                                      [&](const LogWatch& w) { return w.wd == wd; });
    }

    // Every log folder must be watched anew, and its files looked up again
    // meanwhile.
    void drop_log_watches() {
        for (const auto& w : log_watches_)
            if (fd_ >= 0 && w.wd != folder_wd_ && w.wd != parent_wd_) (void)::inotify_rm_watch(fd_, w.wd);
        log_watches_.clear();
        log_generation_.fetch_add(1, std::memory_order_acq_rel);
        count_log_change();
    }

    void count_log_change() { log_count_.fetch_add(1, std::memory_order_acq_rel); }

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
                log_watches_.clear();
                log_generation_.fetch_add(1, std::memory_order_acq_rel);
                count_log_change();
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
            count_log_change();
            return;
        }
        on_log_event(event, name);
        if (event.wd == folder_wd_ && folder_wd_ >= 0) {
            if (event.mask & kWatchGone) {
                count_change();
                // The data folder went: a log folder inside it went too.
                count_log_change();
                set_up_again_ = true;
            } else if (std::find(std::begin(kWatchedNames), std::end(kWatchedNames), name) !=
                       std::end(kWatchedNames)) {
                count_change();
            }
        } else if (event.wd == parent_wd_ && parent_wd_ >= 0) {
            if ((event.mask & kWatchGone) || name == name_) {
                count_change();
                count_log_change();
                set_up_again_ = true;
            }
        }
        // Anything else belongs to a watch already dropped.
    }

    // A log folder's event: a change of a name in it (not of its bytes), or
    // of the folder's own name in its parent. A watch that ended is set anew
    // by the writer.
    void on_log_event(const inotify_event& event, std::string_view name) {
        bool ours = false;
        for (const auto& w : log_watches_) {
            if (w.wd != event.wd) continue;
            ours = true;
            const bool counts = w.folder_name.empty() ? (event.mask & kLogFolderEvents) != 0
                                                      : name == w.folder_name;
            if (counts) count_log_change();
        }
        if (!ours || !(event.mask & kWatchGone)) return;
        std::erase_if(log_watches_, [&](const LogWatch& w) { return w.wd == event.wd; });
        // A folder moved away is still watched where it went: not ours now.
        if (!(event.mask & IN_IGNORED) && event.wd != folder_wd_ && event.wd != parent_wd_)
            (void)::inotify_rm_watch(fd_, event.wd);
        log_generation_.fetch_add(1, std::memory_order_acq_rel);
        count_log_change();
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

    std::vector<LogWatch> log_watches_;
    std::atomic<std::uint64_t> log_generation_{0};
    std::atomic<std::uint64_t> log_count_{0};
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

bool watch_log_folder(const std::filesystem::path& folder) { return folder_watch().watch_log_folder(folder); }

std::uint64_t log_watch_generation() { return folder_watch().log_generation(); }

std::uint64_t log_folder_change_count() { return folder_watch().log_count(); }

void read_folder_watch() { folder_watch().read_now(); }

bool folder_watch_read_on_this_thread() {
    const auto& read = this_thread_read;
    return read.depth > 0 && read.watching;
}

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
