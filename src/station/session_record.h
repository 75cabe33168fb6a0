#pragma once
// One connected-mode session of a link: a tab session (C1..C4) or an
// incoming slot (board user, direct chat). On a KISS link the station runs
// its AX.25 link itself (ax25/session_machine.h); over AGWPE the server
// does, and the AGWPE code sets the record's state and remote itself. The
// record lives inside its Connection and is only touched under that
// Connection's lock.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "station/board_seats.h"
#include "station/task.h"
#include "ax25/link_record.h"
#include "board/feed.h"
#include "board/session.h"

namespace vyr {

inline constexpr std::uint64_t kTabMaxPacket = 250;   // max_packet of a fresh tab session

// A board user's conversation with the board: kept only for board users,
// whose flow listeners/board_user.h runs.
struct BoardUser {
    BoardSession session;              // the conversation: who, and what it is doing
    BoardSeat seat;                    // given back when the user is gone
    BoardInput input;                  // received text not yet ending in a line end
    // An answer waits on a save being written: what arrives meanwhile is
    // held, unanswered, so no answer overtakes the save's.
    bool saving = false;
    std::uint64_t save_seq = 0;        // the save waited on; a stale answer is dropped
    // The send queue is full: what arrives is held, unanswered, until it has
    // room again, so the answers of a user who takes none cannot make the
    // station's memory grow.
    bool paused = false;
    // What came while an answer waited; never cut, kept small by holding the
    // user back (listeners/board_user.h).
    std::string held;
};

// The station's record of one session: the link record the link works on,
// and what the runtime keeps beside it.
struct Session : LinkRecord {
    std::uint64_t generation = 0;      // fresh for every new link in the slot (begin_generation); tasks started for an older one do nothing

    std::optional<BoardUser> board_user;  // a board user's conversation; none for every other session
    // The one task that sleeps until the link's next deadline and tells the
    // link the time (connected/link_step.h), and the deadline it sleeps
    // toward.
    std::optional<TaskHandle> timer_task;
    std::optional<LinkTime> timer_task_due;
    std::uint64_t max_packet = kTabMaxPacket;    // largest information field for packed board replies
};

// A new link in the session's slot: a process-wide fresh generation (never
// 0), and the timer task of the link before it stopped. That task sleeps
// toward a deadline of the old link, which may come before every deadline
// of the new one; left running, it would be taken for the new link's task
// and end at its wake without a word, leaving the new link with no timer.
void begin_generation(Session& session);

// A tab session as a new Connection holds it.
Session make_tab_session(std::uint64_t index);

// Clears the link variables before a (re)connection and after a disconnect
// (reset_link_variables) and then what clear_link_work drops. Identity,
// state, the board conversation and the keep-alive are left alone.
void reset_session_link(Session& session);

// Aborts the session's timer task and stops every timer, the keep-alive
// included: the sessions of a link that is torn down.
void abort_session_tasks(Session& session);

// Releases everything the record owns. Task handles are dropped, not aborted:
// a task still running finds its slot changed and ends by itself.
void drop_session(Session& session);

// The (callsign, SSID) the session transmits from.
std::pair<std::string, std::uint8_t> session_source_call(const Session& session, const std::string& station_call,
                                                         std::uint8_t station_ssid);

// What a link reset drops besides the link variables: a board user's input
// and what waits on it.
void clear_link_work(Session& session);

}  // namespace vyr
