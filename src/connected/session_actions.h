#pragma once
// Carrying out what the state machine decided for one received frame, and
// the stop-and-wait sender of queued payloads. Everything here runs with the
// Connection's lock held by the caller and writes synchronously.
#include <cstdint>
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
// empty. `source_call`/`source_ssid` is the address the frame's sessions
// answer as. Write failures neither stop the list nor undo state. Board work
// is dropped when `board` is null (no listener handed the frame in).
void execute_session_actions(std::vector<SessionAction>& actions, Connection& conn, const ConnectionRef& cell,
                             const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid,
                             const BoardWork* board = nullptr);

// Sends the next queued payload of the slot when nothing is in flight and
// the peer is not busy, then arms T1.
void send_next_iframe(SlotKey key, Connection& conn, const ConnectionRef& cell, const AppHostPtr& host,
                      const std::string& source_call, std::uint8_t source_ssid);

// The outstanding I-frame again, with its N(S) and the current V(R); reported
// to the monitor after it was written.
void retransmit_outstanding(Connection& conn, Session& session, const AppHost& host, const std::string& source_call,
                            std::uint8_t source_ssid);

}  // namespace vyr
