#pragma once
// The one path by which every KISS frame of the sessions, the commands and the
// beacon reaches the TNC. The caller holds the Connection's lock, which
// orders all writes of one link; the write itself never waits (the link's
// writer sends at once or queues, see TncWriter).
#include <cstdint>
#include <span>
#include <string>

#include "station/state.h"
#include "station/write_result.h"

namespace vyr {

// Writes an AX.25 frame as a KISS data frame. Errors: "KISS link error: {}",
// "Not connected to TNC", "KISS write error: {}".
[[nodiscard]] WriteResult kiss_write(Connection& conn, std::span<const std::uint8_t> frame);

// Writes one parameter frame (command 1 TXDELAY, 2 P, 3 SLOTTIME). Errors:
// "Not connected to TNC", "KISS cmd write error: {}".
WriteResult kiss_set_param(Connection& conn, std::uint8_t command, std::uint8_t value);

}  // namespace vyr
