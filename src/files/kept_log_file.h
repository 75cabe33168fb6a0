#pragma once
// A daily log file kept open by one writer that appends to it often (a
// TNC's receive loop), so an entry costs one write() instead of an open, a
// write and a close. The bytes and the files are the same as
// append_log_text writes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/daily_log.h"

namespace vyr {

class KeptLogFile {
public:
    // How often the file's name is looked up again, so a file deleted or
    // moved away by hand is created anew instead of written to unseen.
    static constexpr std::chrono::milliseconds default_recheck{1000};

    explicit KeptLogFile(std::string category, std::chrono::milliseconds recheck = default_recheck);
    ~KeptLogFile();
    KeptLogFile(const KeptLogFile&) = delete;
    KeptLogFile& operator=(const KeptLogFile&) = delete;

    // Appends whole lines to the file of the day of `at`, as append_log_text
    // does. The file is reopened when the day changes, after a failed write
    // and when its name no longer leads to it; an entry that cannot be
    // written is counted as lost, as with every log entry.
    void append(std::string_view text, LogTime at);

private:
    bool open(const std::filesystem::path& path);
    bool open_for(LogTime at);
    void close();
    bool still_named(std::chrono::steady_clock::time_point now);

    std::string category_;
    std::chrono::milliseconds recheck_;
    std::filesystem::path path_;
    // What path_ was made of, so that an entry of the same day in the same
    // fixed folder needs no path built to know its file is the open one.
    std::string day_;
    std::uint64_t folder_generation_ = 0;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::chrono::steady_clock::time_point checked_;
};

}  // namespace vyr
