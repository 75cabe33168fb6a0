#pragma once
// The board's side of a board user's connected session on a KISS link: the
// welcome on connecting and the answers to received lines, queued as
// I-frames; the board's hang-up sends what is left and closes the link.
// While the board takes no more of the user's input (board_takes_input) the
// session's receiver is busy: the user is held back with RNR and let go on
// with RR, so nothing the link acknowledged ever has to be dropped.
// Everything here runs with the Connection's lock held.
#include <cstdint>
#include <string>

#include "station/host.h"
#include "station/state.h"
#include "station/session_record.h"
#include "connected/session_actions.h"

namespace vyr {

// Heard list, then greeting and prompt into the session's send queue.
void welcome_board_user(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host,
                        const std::string& source_call, std::uint8_t source_ssid);

// Received text through the board interpreter; the reply is queued, or on
// hang-up sent at once followed by DISC and the slot freed.
void feed_board_input(Connection& conn, const ConnectionRef& cell, SlotKey key, const std::string& text,
                      const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid);

// The two above, as the session layer takes them.
const BoardWork& kiss_board_work();

}  // namespace vyr
