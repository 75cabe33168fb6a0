#pragma once
// The end of a run, one and the same in web mode (a stop signal) and on the
// desktop (the window closed): nothing the station acknowledged is lost.
#include <optional>

#include "station/runtime.h"
#include "station/state.h"

namespace vyr {

// In this order: the runtime's thread stops, so no frame is read and no
// request or command is taken any more; the TNC links are closed; the
// runtime goes, and with it its disk pool once the saves under way are
// written; the heard lists not yet written are written; the log writer
// writes everything queued (for at most its flush's limit).
void stop_station(std::optional<Runtime>& runtime, AppState& state);

}  // namespace vyr
