/*
 * Passes each history command to the history store and wraps what comes back: a returned sentence
 * becomes an error, no sentence becomes null, and a loaded history is answered as an ok value.
 */
#include "commands/history_commands.h"

#include "files/history_store.h"

namespace vyr {

CommandResult save_history(const std::string& key, const std::string& value, std::size_t max) {
    return CommandResult::null_or_error(history::save_history(key, value, max));
}

CommandResult load_history(const std::string& key) { return CommandResult::ok(history::load_history(key)); }

CommandResult clear_history(const std::string& key) {
    return CommandResult::null_or_error(history::clear_history(key));
}

CommandResult remove_history(const std::string& key, const std::string& value) {
    return CommandResult::null_or_error(history::remove_history(key, value));
}

}  // namespace vyr
