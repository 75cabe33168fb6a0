#pragma once
// The headless web mode: fixes the folders, writes the banners and
// "web-client.txt", and serves until a stop signal (entry/stop_signals.h)
// or the server's failure, then stops the station (entry/station_stop.h).
#include <cstdint>
#include <optional>
#include <string>

namespace vyr {

// Blocks until the server ends; the error text, or nothing on success.
std::optional<std::string> run_web(std::uint16_t port, const std::string& bind);

}  // namespace vyr
