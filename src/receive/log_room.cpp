/*
 * Holds a coroutine back by polling the log queue between sleeps.
 */
#include "receive/log_room.h"

#include "files/log_writer.h"

namespace vyr {

boost::asio::awaitable<bool> wait_for_log_room(const TaskToken& token) {
    for (;;) {
        // Tested first, so an aborted task gets false even when there is room.
        if (token.is_aborted()) co_return false;
        if (!log_queue_full()) co_return true;
        const bool slept = co_await task_sleep(token, kLogRoomPoll);
        if (!slept) co_return false;
    }
}

}  // namespace vyr
