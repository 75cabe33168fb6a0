#pragma once
// Puts one AGWPE frame on a link's socket. The caller holds the
// Connection's lock, so frames never interleave; the write never waits (the
// link's writer sends at once or queues, see TncWriter).
#include <cstdint>
#include <span>

#include "station/state.h"
#include "station/write_result.h"

namespace vyr {

// True when written. Errors: "Not connected to TNC" (no writer, or one
// already reset with its link), "Send failed: {}".
[[nodiscard]] WriteResult agw_write(Connection& conn, std::span<const std::uint8_t> frame);

}  // namespace vyr
