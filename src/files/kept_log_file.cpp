#include "files/kept_log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "files/data_dir.h"
#include "files/log_fd.h"

namespace vyr {

KeptLogFile::KeptLogFile(std::string category, std::chrono::milliseconds recheck)
    : category_(std::move(category)), recheck_(recheck) {}

KeptLogFile::~KeptLogFile() { close(); }

bool KeptLogFile::open(const std::filesystem::path& path) {
    close();
    fd_ = open_log_for_append(path);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        close();
        return false;
    }
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    checked_ = std::chrono::steady_clock::now();
    return true;
}

void KeptLogFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool KeptLogFile::still_named(std::chrono::steady_clock::time_point now) {
    if (now - checked_ < recheck_) return true;
    checked_ = now;
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool KeptLogFile::open_for(LogTime at) {
    const auto generation = log_dir_generation();
    auto day = log_day_text(at);
    if (!open(log_file_path(category_, at))) return false;
    day_ = std::move(day);
    folder_generation_ = generation;
    return true;
}

void KeptLogFile::append(std::string_view text, LogTime at) {
    // While the folder is fixed (odd generation) the day alone tells the
    // file; otherwise (tests without a fixed folder) the path is built.
    const auto generation = log_dir_generation();
    bool same_file = false;
    if (fd_ >= 0 && generation % 2 == 1 && generation == folder_generation_)
        same_file = log_day_text(at) == day_;
    else if (fd_ >= 0)
        same_file = log_file_path(category_, at) == path_;
    if (!same_file || !still_named(std::chrono::steady_clock::now())) {
        if (!open_for(at)) {
            note_log_entry_lost();
            return;
        }
    }
    // One more try on a fresh descriptor; the entry is lost only when that
    // fails too. A failed write leaves nothing of the entry in the file.
    if (write_log_entry(fd_, text) || (open_for(at) && write_log_entry(fd_, text))) {
        report_lost_log_entries();
        return;
    }
    close();
    note_log_entry_lost();
}

}  // namespace vyr
