#pragma once
// The client's log commands: write a line to a daily log, open the log folder.
#include <string_view>

#include "commands/result.h"

namespace vyr {

// One of "raw", "admin", "unproto", "settings", "connected"; the text is
// appended unchanged with one line feed. Write errors are ignored.
CommandResult append_log(std::string_view kind, std::string_view text);

// Hands the log folder to the desktop's default opener and waits for it.
CommandResult open_log_dir();
// The same with a chosen launcher program (found through PATH).
CommandResult open_log_dir_with(const char* launcher);

}  // namespace vyr
