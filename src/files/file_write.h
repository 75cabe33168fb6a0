#pragma once
// The one write(2) of the data files and the daily logs. Tests replace it to
// act out a full disk (a short write, ENOSPC) without needing one.
#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace vyr {

// write(2), or the function a test put in its place.
ssize_t file_write(int fd, const void* data, std::size_t size);

namespace testing_only {
// Replaces write(2) for file_write; returns the bytes written or sets errno
// and returns -1. An empty function restores the real call.
using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
void set_write_function(WriteFunction fn);
}  // namespace testing_only

}  // namespace vyr
