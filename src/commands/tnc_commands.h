#pragma once
// TNC link commands: connect to a KISS TNC or an AGWPE server, and close a
// link on the operator's request.
#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "station/event_sink.h"
#include "text/json.h"
#include "station/state.h"
#include "commands/result.h"
#include "commands/sentences.h"

namespace vyr {

// The `protocol` argument: "KISS" or "AGW" exactly, or an object whose one
// member is one of those names with the value null. Otherwise the error
// text names the offending value and the two accepted ones.
std::variant<TncProtocol, std::string> parse_tnc_protocol(const ParsedJson& value);

// Opens a link to a KISS TNC: replaces older links to the same host and
// port (reserving the TNC before the dial, so concurrent connects never
// leave two links), dials, starts the receive and beacon tasks, sends
// TXDELAY, P and SLOTTIME, lists the link and raises "tnc-connected". Link
// parameters come from the settings, or the fixed set when they cannot be
// read. The link's socket and tasks run on a strand of their own on the
// runtime. `timings` are the link's fixed waits (tests shorten them). null,
// the dial's sentence, or kSupersededConnect.
boost::asio::awaitable<CommandResult> kiss_connect(AppStateRef state, EventSinkPtr sink, std::string id,
                                                   std::string label, std::string host, std::uint16_t port,
                                                   std::string callsign, std::uint8_t ssid,
                                                   TncTimings timings = {});

// Closes every link with this id, whatever its protocol: no frame is sent
// first and no event is raised (the receive task is aborted before it could
// report the end). null, or "Connection not found".
CommandResult kiss_disconnect(AppState& state, const std::string& id);
CommandResult agw_disconnect_server(AppState& state, const std::string& id);

}  // namespace vyr
