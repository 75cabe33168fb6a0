#pragma once
// How the session layer reaches its Connection: finding a session again by
// its slot, the address it transmits from, and putting a frame on the air.
// Every function here expects the Connection's lock to be held.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "station/host.h"
#include "station/state.h"
#include "station/session_record.h"
#include "station/write_result.h"
#include "ax25/session_machine.h"

namespace vyr {

// The session in a slot; null when the index is outside the table or the
// incoming slot is empty.
Session* session_at(Connection& conn, SlotKey key);
// The same, and null unless it is still the session a task was started for.
Session* session_at(Connection& conn, SlotKey key, std::uint64_t generation);

// The session shown on a tab: the tab's own session unless it is
// Disconnected, else a direct chat shown there; null when neither.
Session* shown_session(Connection& conn, std::uint64_t tab);

// The lowest tab whose own session is free and that no direct chat is shown
// on; none when every tab is taken.
std::optional<std::uint64_t> free_chat_tab(const Connection& conn);

// The (callsign, SSID) the session transmits from on this link.
std::pair<std::string, std::uint8_t> local_address(const Connection& conn, const Session& session);

// The one way a frame of the link reaches the air: written, and reported to
// the monitor once it is written (never before: the monitor shows only
// frames that really went out).
WriteResult transmit(Connection& conn, const AppHost& host, const LinkFrame& frame);

// Where the link's session tasks run: on the link's strand, beside its
// receive task. Empty once the link is torn down, when no session task is
// started any more.
boost::asio::any_io_executor link_executor(const Connection& conn);

// Runs `work` on the blocking pool (or the link's own post_blocking, when a
// test gave it one), off the link's strand and outside every lock (the
// caller's included): for file writes a locked step decided on. Runs it at
// once when the link is not connected to a runtime (a record not yet
// connected).
void run_outside_locks(const Connection& conn, std::function<void()> work);

// spawn_task on the link's executor; an empty handle when it has none.
TaskHandle spawn_link_task(const Connection& conn, TaskBody body);

}  // namespace vyr
