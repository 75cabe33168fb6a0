#pragma once
// Write errors on demand: file_write (data files and daily logs) acts as on a
// disk with a given room left, for as long as the object lives.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "files/file_write.h"

namespace vyr::test {

// The write that reaches the end of the room is cut short, every later one
// fails with ENOSPC.
class FullDisk {
public:
    explicit FullDisk(std::size_t room = 0) : room_(room) {
        testing_only::set_write_function([this](int fd, const void* data, std::size_t size) -> ssize_t {
            auto room = room_.load();
            if (room == 0) {
                errno = ENOSPC;
                return -1;
            }
            const auto n = std::min(size, room);
            room_ -= n;
            return ::write(fd, data, n);
        });
    }
    ~FullDisk() { testing_only::set_write_function({}); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    std::atomic<std::size_t> room_;
};

}  // namespace vyr::test
