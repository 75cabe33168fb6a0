#pragma once
// Puts one AGWPE frame on a link's socket. The caller holds the
// Connection's lock, so frames never interleave; the write never waits (the
// link's writer sends at once or queues, see TncWriter).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "station/state.h"

namespace vyr {

// Nothing, or "Not connected to TNC" (no writer) / "Send failed: {}".
std::optional<std::string> agw_write(Connection& conn, std::span<const std::uint8_t> frame);

}  // namespace vyr
