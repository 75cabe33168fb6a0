#pragma once
// TNC link commands: connect to a KISS TNC or an AGWPE server, and close a
// link on the operator's request.
#include <string>

#include "app/state.h"
#include "commands/result.h"

namespace vyr {

// Closes every link with this id, whatever its protocol: no frame is sent
// first and no event is raised (the receive task is aborted before it could
// report the end). null, or "Connection not found".
CommandResult kiss_disconnect(AppState& state, const std::string& id);
CommandResult agw_disconnect_server(AppState& state, const std::string& id);

}  // namespace vyr
