#pragma once
// What the program takes as a file of its own in a folder others can write
// to (the log folder, the data folder). A FIFO or device named like one of
// its files would block or misbehave, and a second name may lead anywhere
// on the same disk: a hard link planted to be read out or written into.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

// 0 for a regular file with one link; else the error it is refused with:
// EISDIR for a folder, EINVAL for anything else that is not a regular file,
// ENOENT for a file with more than one name (answered as if missing).
int single_regular_file_error(const struct stat& info);

// A data file read whole, or why it was not.
struct FileBytes {
    std::optional<std::string> bytes;
    // When there are none: the system's message, or, for a name that holds
    // no regular file, what it holds ("it is a FIFO, not a regular file").
    std::string error;
    bool not_a_file = false;  // the name holds a FIFO, a folder, a device or a socket
};

// The one read of a data file ("settings.json", "history.json", the board's
// files) and of its ".tmp" and ".bak" copies. Never waits on the open: what
// holds the name instead of a regular file is refused unread, so a FIFO
// planted there cannot hold a load, and the program's stop with it.
// A symbolic link is followed: the data folder is the operator's own, and a
// settings file kept elsewhere and linked in is a set-up worth keeping; what
// the link leads to must be a regular file all the same. A file with more
// than one name is read too: a read writes nothing through it.
FileBytes read_regular_file(const std::filesystem::path& path);

// The line a reader's log tells a name that holds no regular file with:
// "{name} not read: it is a FIFO, not a regular file".
std::string not_read_line(std::string_view name, const FileBytes& read);

}  // namespace vyr
