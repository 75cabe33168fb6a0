#pragma once
// Hands one received frame to the sessions it may concern and then runs,
// once, everything they decided, all under one hold of the Connection's lock.
#include <cstdint>

#include "station/host.h"
#include "station/state.h"
#include "station/task.h"
#include "ax25/ax25.h"
#include "connected/session_actions.h"

namespace vyr {

struct DispatchTarget {
    enum class Kind : std::uint8_t { AllTabs, IncomingSlot };
    Kind kind = Kind::AllTabs;
    std::uint64_t index = 0;  // the incoming slot

    static DispatchTarget all_tabs() { return {}; }
    static DispatchTarget incoming_slot(std::uint64_t index) { return {Kind::IncomingSlot, index}; }
};

// Takes the lock itself. `token` is the calling task's: a task aborted while
// it waited for the lock does nothing. `board` carries out the board work of
// an incoming slot's session (see BoardWork).
void dispatch_to_sessions(DispatchTarget target, const Ax25Frame& frame, const ConnectionRef& cell,
                          const AppHostPtr& host, const TaskToken& token = {}, const BoardWork* board = nullptr);

// Whether a frame from a session's remote came through the session's first
// digipeater (its callsign, any case and SSID, with the H bit set).
bool heard_through_first_digi(const Ax25Frame& frame, const std::string& first_via);

}  // namespace vyr
