#pragma once
// What the program takes as a file of its own in a folder others can write
// to (the log folder): a regular file with one name. A FIFO or device named
// like a log would block or misbehave, and a second name may lead anywhere
// on the same disk: a hard link planted to be read out or written into.
#include <sys/stat.h>

namespace vyr {

// 0 for a regular file with one link; else the error it is refused with:
// EISDIR for a folder, EINVAL for anything else that is not a regular file,
// ENOENT for a file with more than one name (answered as if missing).
int single_regular_file_error(const struct stat& info);

}  // namespace vyr
