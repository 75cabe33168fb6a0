#pragma once
// Read-only pages over the daily log folder: an HTML index and one file as
// text. Only names that the index would list can be fetched, and never
// through a link, symbolic or hard, so nothing outside the log folder is
// ever read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

#include "web/response.h"

namespace vyr {

WebResponse logs_index();

// A log file opened for serving. It is sent in pieces, so a large log never
// sits in memory; the size is taken at opening and exactly that much is
// sent, even while the day's log keeps growing.
class LogFileReader {
public:
    LogFileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    LogFileReader(LogFileReader&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    LogFileReader& operator=(LogFileReader&&) = delete;
    LogFileReader(const LogFileReader&) = delete;
    ~LogFileReader();

    std::uint64_t size() const { return size_; }
    // Reads the next bytes (at most `room`): the count, 0 at the end of the
    // file, or minus the error number. Blocks on the disk.
    ssize_t read(char* into, std::size_t room);
    // The answer's status, type and headers; the body follows in pieces.
    static WebResponse head();
    // The answer when the first read already fails: 404 with the system's
    // sentence for `error`.
    static WebResponse read_refusal(int error);

private:
    int fd_;
    std::uint64_t size_;
};

// `name` is the percent-decoded path segment after "/api/logs/". The
// refusal (400 for an unsafe name, 404 for anything that is not a listed
// regular file) or the opened file. Blocks on the disk.
std::variant<WebResponse, LogFileReader> open_log_file(std::string_view name);

}  // namespace vyr
