#pragma once
// The end of a run, one and the same in web mode (a stop signal) and on the
// desktop (the window closed): nothing the station acknowledged is lost.
#include <optional>

#include "station/runtime.h"
#include "station/state.h"

namespace vyr {

class ServingStop;

// In this order: the web server (when `serving` is given) closes its
// listener and takes no request more; the TNC links are closed, so no
// frame is read; while the runtime still runs, the saves under way are
// written and the requests taken are answered (for a moment once the disk
// pool has nothing left); the runtime stops and goes, its disk pool with
// it; the heard lists not yet written are written; the log writer writes
// everything queued (for at most its flush's limit).
void stop_station(std::optional<Runtime>& runtime, AppState& state, ServingStop* serving = nullptr);

}  // namespace vyr
