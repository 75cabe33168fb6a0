#pragma once
// Carrying out what the link decided: its actions in order, each frame
// through the one send path (transmit). Everything here runs with the
// Connection's lock held by the caller and writes synchronously.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "station/host.h"
#include "station/state.h"
#include "ax25/session_machine.h"

namespace vyr {

// Where the board work a board user's session decided on goes: the
// listeners supply it, so the session layer knows nothing of the board, the
// settings or their files. Both run with the lock held.
struct BoardWork {
    void (*welcome)(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host,
                    const std::string& source_call, std::uint8_t source_ssid) = nullptr;
    void (*feed)(Connection& conn, const ConnectionRef& cell, SlotKey key, const std::string& text,
                 const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid) = nullptr;
    // After an acknowledgement has let the next payload go: the board may
    // go on with answers that waited for room in the send queue.
    void (*drained)(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host,
                    const std::string& source_call, std::uint8_t source_ssid) = nullptr;
};

// Runs the actions in the order they were appended and leaves the list
// empty; then every session's timer task is set to its next deadline.
// `source_call`/`source_ssid` is the address the sessions answer as. Write
// failures neither stop the list nor undo state. Board work is dropped when
// `board` is null (no listener handed the frame in).
void execute_session_actions(std::vector<SessionAction>& actions, Connection& conn, const ConnectionRef& cell,
                             const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid,
                             const BoardWork* board = nullptr);

// The next queued payload of the slot goes out when nothing is in flight
// and the peer is not busy (send_queued).
void send_next_iframe(SlotKey key, Connection& conn, const ConnectionRef& cell, const AppHostPtr& host);

// The board's hang-up of the slot's session: the reply pieces at once, DISC,
// and the slot freed.
void hang_up_session(SlotKey key, std::span<const std::string> pieces, Connection& conn, const ConnectionRef& cell,
                     const AppHostPtr& host);

}  // namespace vyr
