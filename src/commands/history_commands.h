#pragma once
// Bodies of the history commands: thin answers around the history store.
#include <cstddef>
#include <string>

#include "commands/result.h"

namespace vyr {

CommandResult save_history(const std::string& key, const std::string& value, std::size_t max);  // null or error
CommandResult load_history(const std::string& key);  // array of texts, oldest first; never fails
CommandResult clear_history(const std::string& key);  // null or error; "" clears every key
CommandResult remove_history(const std::string& key, const std::string& value);  // null or error

}  // namespace vyr
