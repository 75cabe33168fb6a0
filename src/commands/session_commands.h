#pragma once
// Connected-mode and unproto commands for KISS links, where the station runs
// the AX.25 link layer itself. Each answers null or one operator sentence.
#include <cstdint>
#include <string>

#include "station/event_sink.h"
#include "station/state.h"
#include "commands/result.h"

namespace vyr {

// Connects the tab to a remote station: SABM with P, then the watch that
// repeats it until UA.
CommandResult ax25_connect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id, std::uint64_t tab,
                           const std::string& remote, std::uint8_t remote_ssid, const std::string& via);
CommandResult ax25_connect(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                           const std::string& remote, std::uint8_t remote_ssid, const std::string& via);

// Ends the session shown on the tab (its own, or a direct chat shown there):
// DISC with P, then the watch that repeats it once.
CommandResult ax25_disconnect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                              std::uint64_t tab);

// One line of connected data as an I-frame (several when it is longer than
// the session's maximum packet); T1 armed.
CommandResult ax25_send_iframe(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                               std::uint64_t tab, const std::string& text);
CommandResult ax25_send_iframe(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                               const std::string& text);

// One UI frame from the station callsign; raises "ui-sent".
CommandResult ax25_send_ui(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                           const std::string& dest, std::uint8_t dest_ssid, const std::string& text,
                           const std::string& via);
CommandResult ax25_send_ui(const ConnectionRef& cell, const EventSinkPtr& sink, const std::string& dest,
                           std::uint8_t dest_ssid, const std::string& text, const std::string& via);

// Pieces of an operator's line that each fit one I-frame of `max_packet`
// bytes once converted for sending; the line itself when it fits.
std::vector<std::string> split_for_frames(const std::string& text, std::size_t max_packet);

}  // namespace vyr
