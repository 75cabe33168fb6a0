#pragma once
// Handles each frame the AGWPE receive loop takes off the stream: monitor
// rows, registration replies and server messages, and the server's
// connected-mode frames ('C', 'D', 'd') mapped onto the tab sessions, the
// board users and the direct chats. Synchronous: it takes the Connection's
// lock only for short sections and never waits while holding it.
#include <cstdint>
#include <string>
#include <vector>

#include "agw/dispatch_context.h"
#include "agw/frame.h"

namespace vyr {

void agw_dispatch_frame(const AgwFrame& frame, AgwDispatchContext& ctx);

// The connected-mode branches ('C', 'D', 'd').
void agw_connected(const AgwFrame& frame, AgwDispatchContext& ctx);
void agw_connected_data(const AgwFrame& frame, AgwDispatchContext& ctx);
void agw_disconnected(const AgwFrame& frame, AgwDispatchContext& ctx);

}  // namespace vyr
