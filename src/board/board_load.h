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
#include "files/settings.h"
#include "files/settings_file.h"

namespace vyr {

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

// The board's listener from a settings record; none when no board
// callsign is set.
std::optional<BoardListener> board_listener_from(const AppSettings& settings);

// The station's own callsign base and SSID from the settings, or none.
std::optional<std::pair<std::string, std::uint8_t>> station_callsign_from_settings(const SettingsLoad& load);

}  // namespace vyr
