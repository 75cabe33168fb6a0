#pragma once
// The two file operations every log entry goes through, shared by the
// open-per-entry writer and the kept-open one so both write the same way.
#include <filesystem>
#include <string_view>

namespace vyr {

// O_APPEND, created when missing; -1 when it cannot be opened.
int open_log_for_append(const std::filesystem::path& path);
// All of `data` with as many write() calls as it takes; false on an error
// (what was written before it stays written).
bool write_log_all(int fd, std::string_view& data);

}  // namespace vyr
