#pragma once
// The board as the station reads it: its listener and the station callsign
// from the host's settings, and a link's board rebuilt from them. The board
// layer itself knows settings records and folders, never the host.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "station/host.h"
#include "board/board_load.h"

namespace vyr {

// None when there is no settings file, it cannot be read (logged, once a
// minute while it stays so), or no board callsign is set.
std::optional<BoardListener> board_listener_config(const AppHost& host);
// The same from a settings load the caller already made, so a caller that
// needs both the listener and the station callsign reads the file once.
std::optional<BoardListener> board_listener_config(const SettingsLoad& load, const AppHost& host);

// The station's own callsign base and SSID from the settings, or none.
std::optional<std::pair<std::string, std::uint8_t>> station_callsign_from_settings(const AppHost& host);

// Rebuilds the board from the current settings (the defaults when they
// cannot be read). Sessions in progress keep their state.
void reload_board(MessageBoard& board, const AppHost& host);

}  // namespace vyr
