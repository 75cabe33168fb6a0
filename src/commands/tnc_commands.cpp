#include "commands/tnc_commands.h"

#include "commands/connection_lookup.h"

namespace vyr {

namespace {

CommandResult disconnect_tnc(AppState& state, const std::string& id) {
    if (!remove_connection(state, id)) return CommandResult::error("Connection not found");
    return CommandResult::ok();
}

}  // namespace

CommandResult kiss_disconnect(AppState& state, const std::string& id) { return disconnect_tnc(state, id); }

CommandResult agw_disconnect_server(AppState& state, const std::string& id) { return disconnect_tnc(state, id); }

}  // namespace vyr
