#pragma once
// The per-session timers of a KISS link: T1 (acknowledgement and recovery
// polls), the keep-alive (T3 idle poll) and the delayed acknowledgement (T2).
// Each is a task that sleeps with no lock held and then takes the
// Connection's lock for one check and its frame write. Tasks carry the slot
// key and the session's generation, so a task that wakes for a slot whose
// session has changed does nothing.
#include <cstdint>

#include "app/host.h"
#include "app/state.h"
#include "app/task.h"
#include "kernel/session.h"

namespace vyr {

// Arms T1 for the session in the slot (lock held): records the deadline and
// starts a T1 task unless the session already has one.
void start_t1(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host);

// Starts a T1 task for the session now in the slot (lock held); the caller
// stores the handle.
TaskHandle spawn_t1_task(Connection& conn, const ConnectionRef& cell, SlotKey key, AppHostPtr host);

// RR command with P and N(R) = V(R) to the session's remote (lock held).
// False when the slot is empty or the write failed.
bool send_rr_poll(Connection& conn, SlotKey key, const AppHost& host);

// Starts the keep-alive task for the session now in the slot (lock held).
TaskHandle spawn_keepalive_task(Connection& conn, const ConnectionRef& cell, SlotKey key, AppHostPtr host);

// After an incoming SABM was accepted: a "Connected" session in the slot
// without a keep-alive gets one. Takes the lock itself.
void ensure_incoming_keepalive(const ConnectionRef& cell, SlotKey key, const AppHostPtr& host);

// Starts the delayed-acknowledgement task for the session now in the slot
// (lock held).
TaskHandle spawn_delayed_ack_task(Connection& conn, const ConnectionRef& cell, SlotKey key, AppHostPtr host);

}  // namespace vyr
