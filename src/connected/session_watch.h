#pragma once
// The watcher that repeats an unanswered SABM or DISC until the peer's UA
// (or DM) moves the session out of the awaited state, and gives the link up
// when the attempts are used up.
#include <cstdint>

#include "station/host.h"
#include "station/state.h"
#include "station/task.h"
#include "station/session_record.h"

namespace vyr {

enum class WatchKind : std::uint8_t {
    Connect,     // SABM, awaiting "AwaitingConnect"
    Disconnect,  // DISC, awaiting "AwaitingDisconnect"
};

// Starts the watcher for the session now in the slot (lock held); the caller
// stores the handle in the session's connect_watch or disconnect_watch.
TaskHandle spawn_ua_watch_task(WatchKind kind, Connection& conn, const ConnectionRef& cell, SlotKey key,
                               AppHostPtr host);

// How long the watcher sleeps before attempt k (1-based).
std::chrono::milliseconds watch_wait(std::uint64_t t1_ms, std::uint64_t k);

}  // namespace vyr
