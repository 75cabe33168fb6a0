#pragma once
// Where every AX.25 frame received on a KISS link enters the kernel: the
// monitor, the two listeners remote stations connect to (the board callsign
// and the station callsign for direct chats), the opening and refusing of
// incoming sessions, and the hand-off to the session state machine.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/host.h"
#include "app/state.h"
#include "app/task.h"
#include "kernel/ax25.h"
#include "kernel/session.h"

namespace vyr {

inline constexpr const char* kBusyText = "*** ALL CONNECTIONS BUSY - TRY AGAIN LATER ***";
inline constexpr std::chrono::milliseconds kBusyDiscDelay{250};

// One received frame (without the KISS command byte). Takes the Connection's
// lock itself, several times; never AppState's. `token` is the receive
// task's.
void on_frame_received(std::span<const std::uint8_t> bytes, const ConnectionRef& cell, const AppHostPtr& host,
                       const TaskToken& token = {});

// The empty record of an incoming session shown on `tab`.
Session init_incoming_session(std::uint64_t tab);

// "CALL" or "CALL-SSID" of each digipeater, upper-cased, H bits dropped.
std::vector<std::string> via_texts(const std::vector<Ax25Address>& via);

// "session-connected" {"tab", "remote", "incoming": true} for a connected
// direct chat in the slot. Takes the lock itself.
void emit_incoming_connected(std::uint64_t slot, const ConnectionRef& cell, const AppHost& host);

}  // namespace vyr
