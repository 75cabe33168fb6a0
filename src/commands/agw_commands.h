#pragma once
// Command bodies for AGWPE links. The server runs the AX.25 links itself;
// these hand it connect, data, disconnect and unproto frames and keep the
// tab sessions in step. Each answers null or one operator sentence.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "station/event_sink.h"
#include "station/state.h"
#include "commands/result.h"

namespace vyr {

// Opens a link to an AGWPE server: replaces older links to the same host and
// port (reserved before the dial, as for KISS), dials, registers the
// station callsign (and the board callsign when one is configured), asks
// for the monitor, starts the receive and beacon tasks, lists the link and
// raises "tnc-connected". The link's socket and tasks run on a strand of
// their own on the runtime. `timings` are the link's fixed waits (tests
// shorten them).
boost::asio::awaitable<CommandResult> agw_connect(AppStateRef state, EventSinkPtr sink, std::string id,
                                                  std::string label, std::string host, std::uint16_t port,
                                                  std::string callsign, std::uint8_t ssid,
                                                  TncTimings timings = {});

// Asks the server to connect the tab to a remote station ('C', or 'v' with
// a digipeater path) and records the request for the server's answer.
CommandResult agw_ax25_connect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                               std::uint64_t tab, const std::string& remote, std::uint8_t remote_ssid,
                               const std::string& via);
CommandResult agw_ax25_connect(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                               const std::string& remote, std::uint8_t remote_ssid, const std::string& via);

// Ends the session shown on the tab ('d'): the tab's own session, or the
// direct chat shown there.
CommandResult agw_disconnect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                             std::uint64_t tab);

// One line of connected data ('D') to the session shown on the tab.
CommandResult agw_send_data(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                            std::uint64_t tab, const std::string& text);
CommandResult agw_send_data(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                            const std::string& text);

// One unproto frame ('M', or 'V' with a digipeater path); raises no event.
CommandResult agw_send_ui(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                          const std::string& dest, std::uint8_t dest_ssid, const std::string& text,
                          const std::string& via);
CommandResult agw_send_ui(const ConnectionRef& cell, const EventSinkPtr& sink, const std::string& dest,
                          std::uint8_t dest_ssid, const std::string& text, const std::string& via);

// The protocol-neutral forms: they look the link up once and run the AGWPE
// body for a link that speaks AGWPE and the KISS body otherwise (also for an
// unknown id, whose KISS body then answers "Connection not found"). With two
// links of one id, the first one listed is used, by its own protocol.
boost::asio::awaitable<CommandResult> connect_to_server(AppStateRef state, EventSinkPtr sink, std::string id,
                                                        std::string label, std::string host, std::uint16_t port,
                                                        std::string callsign, std::uint8_t ssid,
                                                        TncProtocol protocol, TncTimings timings = {});
CommandResult connect_session(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                              std::uint64_t tab, const std::string& remote, std::uint8_t remote_ssid,
                              const std::string& via);
CommandResult send_connected_data(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                                  std::uint64_t tab, const std::string& text);
CommandResult send_ui_frame(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                            const std::string& dest, std::uint8_t dest_ssid, const std::string& text,
                            const std::string& via);

}  // namespace vyr
