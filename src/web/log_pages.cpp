#include "web/log_pages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "files/data_dir.h"
#include "files/log_writer.h"
#include "files/regular_file.h"
#include "text/utf8.h"

namespace vyr {
namespace {

constexpr std::string_view page_head =
    "<!doctype html><meta charset=utf-8><title>Vyr logs</title><style>body{background:#111;color:#ddd;"
    "font:14px ui-monospace,monospace;padding:24px}a{color:#6cf;display:block;padding:3px 0}code{color:#888}"
    "</style><h3>Vyr Packet Desktop \xE2\x80\x94 log files</h3>";

std::string system_message(int err) { return std::system_category().message(err); }

bool ends_with_log(std::string_view name) { return name.size() >= 4 && name.ends_with(".log"); }

// Every entry of the folder whose name is valid UTF-8 and ends in ".log",
// in descending byte order; an error message when the folder cannot be listed.
bool list_log_names(const std::string& folder, std::vector<std::string>& names, std::string& error) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        error = system_message(errno);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (ends_with_log(name) && is_valid_utf8(name)) names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), std::greater<>());
    return true;
}

// Deliberate: names go into the page escaped, and into the link target
// percent-encoded, so a file name can never become markup.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// What was logged before the page was asked for is in the files when the
// page reads them (the wait is bounded: a stalled disk costs the page that
// second, and the page then shows what is there).
constexpr std::chrono::seconds kLogPageFlush{2};

}  // namespace

WebResponse logs_index() {
    flush_logs(kLogPageFlush);
    const auto folder = fixed_log_dir();
    if (!folder) return text_response(404, "Log folder not initialized");
    std::vector<std::string> names;
    std::string error;
    if (!list_log_names(folder->string(), names, error)) return text_response(500, error);

    std::string page(page_head);
    page += "<p><code>" + html_escape(utf8_lossy(folder->string())) + "</code></p>";
    for (const auto& name : names)
        page += "<a href=\"/api/logs/" + percent_encode(name) + "\">" + html_escape(name) + "</a>";
    if (names.empty()) page += "<p>No log files yet.</p>";
    return {200, "text/html; charset=utf-8", std::move(page), {}};
}

LogFileReader::~LogFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

ssize_t LogFileReader::read(char* into, std::size_t room) {
    for (;;) {
        const auto n = ::read(fd_, into, room);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

WebResponse LogFileReader::head() { return {200, "text/plain; charset=utf-8", {}, {{"content-disposition", "inline"}}}; }

WebResponse LogFileReader::read_refusal(int error) { return text_response(404, system_message(error)); }

std::variant<WebResponse, LogFileReader> open_log_file(std::string_view name) {
    // Deliberate: a NUL byte would cut the name short at the system call, so
    // it is refused with the other unsafe names.
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        !ends_with_log(name))
        return text_response(400, "bad name");
    const auto folder = fixed_log_dir();
    if (!folder) return text_response(404, "Log folder not initialized");
    flush_logs(kLogPageFlush);

    // Deliberate: only a name that the index lists is served.
    std::vector<std::string> names;
    std::string error;
    if (!list_log_names(folder->string(), names, error) ||
        std::find(names.begin(), names.end(), name) == names.end())
        return text_response(404, system_message(ENOENT));

    // O_NOFOLLOW: a link placed in the log folder cannot lead out of it.
    // O_NONBLOCK: a FIFO or device named like a log opens without waiting
    // for a writer, and only a regular file is read (a folder answers as
    // reading it would; anything else is refused as an invalid argument).
    const std::string path = (*folder / std::string(name)).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return text_response(404, system_message(errno));
    struct stat info {};
    const int err = ::fstat(fd, &info) != 0 ? errno : single_regular_file_error(info);
    if (err != 0) {
        ::close(fd);
        return text_response(404, system_message(err));
    }
    return LogFileReader(fd, static_cast<std::uint64_t>(info.st_size));
}

}  // namespace vyr
