#pragma once
// The board a TNC link runs (and the console uses), built from the settings:
// its callsign, SSID, configuration and, when enabled, the shared store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "board/board_config.h"
#include "board/shared_store.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace vyr {

class AppHost;

struct MessageBoard {
    std::string callsign;  // messageBoardCallsign trimmed and upper-cased; empty when none
    BoardConfig config;
    BoardStorePtr store;   // the process's store for the data folder; null unless enabled
    bool enabled = false;  // messageBoardEnabled and a board callsign is set
    std::uint8_t ssid = 0;  // messageBoardSsid, at most 15
};

// What the frame entry needs for every received frame.
struct BoardListener {
    std::string callsign;  // trimmed, upper-case, never empty
    std::uint8_t ssid = 0;  // at most 15
    bool enabled = false;  // messageBoardEnabled
};

// Never fails; damaged data files are reported on standard error.
MessageBoard board_load(const AppSettings& settings, const std::filesystem::path& data_folder);

// None when there is no settings file, it cannot be read (logged), or no
// board callsign is set.
std::optional<BoardListener> board_listener_config(const AppHost& host);
// The same from a settings load the caller already made, so a caller that
// needs both the listener and the station callsign reads the file once.
std::optional<BoardListener> board_listener_config(const SettingsLoad& load, const AppHost& host);

// The station's own callsign base and SSID from the settings, or none.
std::optional<std::pair<std::string, std::uint8_t>> station_callsign_from_settings(const AppHost& host);
std::optional<std::pair<std::string, std::uint8_t>> station_callsign_from_settings(const SettingsLoad& load);

// Rebuilds the board from the current settings (the defaults when they
// cannot be read). Sessions in progress keep their state.
void reload_board(MessageBoard& board, const AppHost& host);

}  // namespace vyr
