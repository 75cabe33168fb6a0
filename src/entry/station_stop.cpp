#include "entry/station_stop.h"

#include <chrono>

#include "board/shared_store.h"
#include "commands/connection_lookup.h"
#include "files/log_writer.h"
#include "station/blocking.h"
#include "web/serving_stop.h"

namespace vyr {
namespace {

// What the answers still unwritten get once the disk pool has nothing left:
// ample for a browser that reads its answer, and all that one that does
// not read holds up the stop.
constexpr auto answer_grace = std::chrono::seconds(2);

// A save under way is never cut short, so its answer is waited for as long
// as the disk takes. Work that waits on no disk (a dial) has the grace, as
// has an answer's serialisation that was queued on the pool meanwhile.
void finish_answers(Runtime& runtime, ServingStop& serving) {
    do {
        wait_blocking_idle(runtime.context());
        if (serving.wait_answered(answer_grace)) return;
    } while (blocking_busy(runtime.context()));
}

}  // namespace

void stop_station(std::optional<Runtime>& runtime, AppState& state, ServingStop* serving) {
    if (runtime) {
        if (serving) serving->begin();
        // Each link is torn down (its tasks aborted, its writer's FIN sent),
        // as a disconnect command does it, from any thread.
        remove_all_connections(state);
        if (serving) finish_answers(*runtime, *serving);
        runtime->stop();
    }
    // With the runtime's thread gone nothing else touches the links: one
    // that a dial listed during the wait above goes too.
    remove_all_connections(state);
    // The context's end joins its disk pool, whose queued jobs (a board,
    // settings or history save) run to their end first.
    runtime.reset();
    flush_board_stores();
    flush_logs();
}

}  // namespace vyr
