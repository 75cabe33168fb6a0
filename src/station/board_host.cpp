#include "station/board_host.h"

namespace vyr {

std::optional<BoardListener> board_listener_config(const AppHost& host) {
    return board_listener_config(host.load_settings(), host);
}

std::optional<BoardListener> board_listener_config(const SettingsLoad& load, const AppHost& host) {
    if (const auto* err = std::get_if<SettingsError>(&load)) {
        if (err->kind == SettingsErrorKind::Failed)
            host.log_raw("Message board: settings unreadable (" + err->message + ") \u2014 board off");
        return std::nullopt;
    }
    return board_listener_from(std::get<AppSettings>(load));
}

std::optional<std::pair<std::string, std::uint8_t>> station_callsign_from_settings(const AppHost& host) {
    return station_callsign_from_settings(host.load_settings());
}

void reload_board(MessageBoard& board, const AppHost& host) {
    board = board_load(settings_or_default(host.load_settings()), host.data_dir());
}

}  // namespace vyr
