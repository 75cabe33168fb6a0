#include "files/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vyr {
namespace {

std::string_view kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

FileBytes refused(const struct stat& info) {
    return {std::nullopt, "it is " + std::string(kind_of(info.st_mode)) + ", not a regular file", true};
}

FileBytes failed(int err) { return {std::nullopt, std::generic_category().message(err), false}; }

}  // namespace

int single_regular_file_error(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    if (info.st_nlink != 1) return ENOENT;
    return 0;
}

FileBytes read_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer;
    // O_NOCTTY: a terminal linked in never becomes the program's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened at all: told as what it is, like the rest.
        if (err != ENOENT && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return refused(info);
        return failed(err);
    }
    const auto give_up = [fd](FileBytes outcome) {
        ::close(fd);
        return outcome;
    };
    if (::fstat(fd, &info) != 0) return give_up(failed(errno));
    if (!S_ISREG(info.st_mode)) return give_up(refused(info));
    // Linux ignores the flag for a regular file; it is cleared all the same,
    // so no read can ever end as "would block".
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string bytes;
    char buf[8192];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(failed(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {std::move(bytes), {}, false};
}

std::string not_read_line(std::string_view name, const FileBytes& read) {
    return std::string(name) + " not read: " + read.error;
}

}  // namespace vyr
