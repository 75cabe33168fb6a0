/*
 * Turns the stored settings into the message board's state, its listener data and the station's
 * own callsign. Callsigns and list entries pass through trimmed_upper, so later byte-for-byte
 * comparisons do not depend on how the user typed them. board_load also opens the store of an
 * enabled board, while the other two functions only derive values.
 */
#include "board/board_load.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "board/text.h"
#include "text/packet_text.h"
#include "text/upper_case.h"
#include "text/white_space.h"
#include "files/normalize.h"

namespace vyr {
namespace {

// An AX.25 SSID is a four-bit field, so a setting of 20 is lowered to 15.
constexpr std::uint8_t kMaxSsid = 15;

std::string trimmed_upper(std::string_view text) { return upper_case(trim(text)); }

// Comma-separated entries, each trimmed and upper-cased; empty ones dropped.
std::vector<std::string> split_list(std::string_view text) {
    // "a, ,b" gives "A" and "B", and an empty text gives an empty list. Repeated entries are kept.
    std::vector<std::string> out;
    while (true) {
        const auto comma = text.find(',');
        auto entry = trimmed_upper(text.substr(0, comma));
        if (!entry.empty()) out.push_back(std::move(entry));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

void append_unless_listed(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

MessageBoard board_load(const AppSettings& settings, const std::filesystem::path& data_folder) {
    MessageBoard board;
    board.callsign = trimmed_upper(settings.messageBoardCallsign);
    // A board without a callsign stays disabled whatever the setting says, which also keeps its
    // store from being opened below.
    board.enabled = settings.messageBoardEnabled && !board.callsign.empty();
    board.ssid = std::min(settings.messageBoardSsid, kMaxSsid);

    auto& config = board.config;
    config.public_aliases = split_list(settings.messageBoardPublicAliases);
    append_unless_listed(config.public_aliases, "ALL");
    // Deliberate: the name carries the SSID the board answers on (capped at
    // 15), so it never shows an SSID no station can connect to.
    if (board.callsign.empty())
        config.name = "MYNODE";
    else
        config.name = call_with_ssid(board.callsign, board.ssid);
    config.sysops = split_list(settings.messageBoardSysops);
    // The station's callsign joins the sysops with any SSID it was typed with, and since sysops
    // are matched exactly, the same call under another SSID does not match this entry.
    if (auto station = trimmed_upper(settings.callsign); !station.empty())
        append_unless_listed(config.sysops, std::move(station));
    config.privacy = settings.messageBoardPrivacy;

    if (board.enabled) board.store = open_board_store(data_folder);
    return board;
}

// A disabled board still yields a listener, carrying the flag; only a blank callsign yields none.
std::optional<BoardListener> board_listener_from(const AppSettings& settings) {
    auto callsign = trimmed_upper(settings.messageBoardCallsign);
    if (callsign.empty()) return std::nullopt;
    return BoardListener{std::move(callsign), std::min(settings.messageBoardSsid, kMaxSsid),
                         settings.messageBoardEnabled};
}

std::optional<std::pair<std::string, std::uint8_t>> station_callsign_from_settings(const SettingsLoad& load) {
    // Settings that failed to load give no callsign here, rather than one taken from defaults.
    const auto* settings = std::get_if<AppSettings>(&load);
    if (settings == nullptr) return std::nullopt;
    const auto station = trimmed_upper(settings->callsign);
    if (station.empty()) return std::nullopt;
    auto call = parse_call_ssid(station);
    if (call.base.empty()) return std::nullopt;
    // A callsign written without an SSID counts as SSID 0.
    return std::pair{std::move(call.base), call.ssid.value_or(0)};
}

}  // namespace vyr
