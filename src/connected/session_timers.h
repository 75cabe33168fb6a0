#pragma once
// The per-session timers of a KISS link: T1 (acknowledgement and recovery
// polls), the keep-alive (T3 idle poll) and the delayed acknowledgement (T2).
// Each is a task that sleeps with no lock held and then takes the
// Connection's lock for one check and its frame write. Tasks carry the slot
// key and the session's generation, so a task that wakes for a slot whose
// session has changed does nothing.
#include <chrono>
#include <cstdint>
#include <optional>

#include "station/host.h"
#include "station/link_clock.h"
#include "station/state.h"
#include "station/task.h"
#include "station/session_record.h"

namespace vyr {

// (Re)starts T1 for the session in the slot (lock held), from now: called
// when an I-frame or a poll has just gone out. The deadline (now + T1, or
// the recovery wait in "TimerRecovery") goes into the timer map and a new
// task sleeps until it; the task timing an earlier transmission is aborted.
// With nothing in flight T1 is stopped instead.
void start_t1(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host);

// Stops T1 for the slot (lock held): the frame in flight was acknowledged.
void stop_t1(Connection& conn, SlotKey key);

// The two locked steps of a T1 task, `token` being the task's own. Before a
// wait: how long until the deadline, or none when nothing needs timing.
// After a wait: the recovery poll (or the give-up), whose next deadline runs
// from the poll; false when T1 stops. When T1 stops, its handle and timer
// entry go in that same step, so a start_t1 right after (a frame sent at
// that moment) always starts a new task.
std::optional<LinkClock::Duration> t1_next_wait(Connection& conn, SlotKey key, std::uint64_t generation,
                                                const TaskToken& token);
bool t1_expired(Connection& conn, SlotKey key, std::uint64_t generation, const TaskToken& token,
                const AppHost& host);

// Starts a T1 task for the session now in the slot (lock held); the caller
// stores the handle.
TaskHandle spawn_t1_task(Connection& conn, const ConnectionRef& cell, SlotKey key, AppHostPtr host);

// RR command (RNR while our receiver is busy) with P and N(R) = V(R) to the
// session's remote (lock held). False when the slot is empty or the write
// failed.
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
