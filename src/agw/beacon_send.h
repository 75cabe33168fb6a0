#pragma once
// The AGWPE side of the beacon: one unproto frame ('V' with a digipeater
// path, else 'M') from the link's callsign. No monitor row: the server
// reports what it transmits itself.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/state.h"

namespace vyr {

// The caller holds the Connection's lock. Nothing, or "Not connected to
// TNC", "Too many digipeaters (at most 8)" or "AGW beacon write: {}".
std::optional<std::string> agw_send_beacon(Connection& conn, std::string_view text, std::string_view dest,
                                           std::uint8_t dest_ssid, std::span<const std::string> via);

}  // namespace vyr
