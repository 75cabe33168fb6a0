#include "entry/station_stop.h"

#include "board/shared_store.h"
#include "commands/connection_lookup.h"
#include "files/log_writer.h"

namespace vyr {

void stop_station(std::optional<Runtime>& runtime, AppState& state) {
    if (runtime) runtime->stop();
    // With the runtime's thread gone nothing else touches the links: each
    // is torn down here (its tasks aborted, its writer's FIN sent).
    remove_all_connections(state);
    // The context's end joins its disk pool, whose queued jobs (a board,
    // settings or history save) run to their end first.
    runtime.reset();
    flush_board_stores();
    flush_logs();
}

}  // namespace vyr
