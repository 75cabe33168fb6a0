#pragma once
// The KISS side of the listeners: every AX.25 frame received on a KISS link
// enters here. It goes to the monitor, then to the listener it is addressed
// to (the board callsign or the station callsign for a direct chat), which
// opens or refuses an incoming session by the rules of listeners/incoming.h,
// and finally to the session state machine.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "station/host.h"
#include "station/state.h"
#include "station/task.h"
#include "ax25/ax25.h"

namespace vyr {

inline constexpr const char* kBusyText = "*** ALL CONNECTIONS BUSY - TRY AGAIN LATER ***";
inline constexpr std::chrono::milliseconds kBusyDiscDelay{250};

// One received frame (without the KISS command byte). Takes the Connection's
// lock itself, once, for the frame's whole step (LinkStep); never
// AppState's. `token` is the receive task's.
void on_frame_received(std::span<const std::uint8_t> bytes, const ConnectionRef& cell, const AppHostPtr& host,
                       const TaskToken& token = {});

// "CALL" or "CALL-SSID" of each digipeater, upper-cased, H bits dropped.
std::vector<std::string> via_texts(const std::vector<Ax25Address>& via);

}  // namespace vyr
