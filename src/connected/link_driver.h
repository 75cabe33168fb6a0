#pragma once
// The timer task of each session: one task per session that sleeps, with no
// lock held, until the earliest deadline its link record holds, then takes
// the Connection's lock and tells the link the time (expire_link_timers, the
// keep-alive's look at the idle time). The task carries the slot key and
// the session's generation, so a task that wakes for a slot whose session
// has changed does nothing.
#include "station/host.h"
#include "station/state.h"

namespace vyr {

// After the link may have moved a deadline (lock held): each session's task
// sleeps toward its earliest deadline. A deadline earlier than the one a
// task sleeps toward replaces the task; a later one is found when it wakes;
// a session with none left has its task stopped.
void rearm_timer_tasks(Connection& conn, const ConnectionRef& cell, const AppHostPtr& host);

// After a SABM reached an incoming slot: a "Connected" session there
// without a keep-alive gets one. Takes the lock itself.
void ensure_incoming_keepalive(const ConnectionRef& cell, SlotKey key, const AppHostPtr& host);

}  // namespace vyr
