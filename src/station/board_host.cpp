#include "station/board_host.h"

#include "files/fault_line.h"

namespace vyr {
namespace {

// Every frame looks for the board's listener: settings that stay unreadable
// are told once a minute, not at every frame. Never destroyed: a receive
// loop may still run while the process ends.
FaultLine& unreadable_settings_lines() {
    static FaultLine& lines = *new FaultLine;
    return lines;
}

}  // namespace

std::optional<BoardListener> board_listener_config(const AppHost& host) {
    return board_listener_config(host.load_settings(), host);
}

std::optional<BoardListener> board_listener_config(const SettingsLoad& load, const AppHost& host) {
    if (const auto* err = std::get_if<SettingsError>(&load)) {
        if (err->kind == SettingsErrorKind::Failed) {
            const auto line = "Message board: settings unreadable (" + err->message + ") \u2014 board off";
            if (unreadable_settings_lines().due(line)) host.log_raw(line);
        }
        return std::nullopt;
    }
    unreadable_settings_lines().ended();
    return board_listener_from(std::get<AppSettings>(load));
}

std::optional<std::pair<std::string, std::uint8_t>> station_callsign_from_settings(const AppHost& host) {
    return station_callsign_from_settings(host.load_settings());
}

void reload_board(MessageBoard& board, const AppHost& host) {
    board = board_load(settings_or_default(host.load_settings()), host.data_dir());
}

}  // namespace vyr
