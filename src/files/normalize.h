#pragma once
// Every read of a settings file brings the record into the ranges the rest
// of the station relies on; the save command applies part of the same.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/settings.h"

namespace vyr {

// Font sizes, AX.25 timers and retry limit, beacon interval and board
// packet size, in that order (the relative font sizes use the clamped
// appFontSize).
void apply_read_clamps(AppSettings& settings);
// A beaconInterval of 0 becomes 1.
void clamp_beacon_interval(AppSettings& settings);

// Keeps colours written "#RRGGBB" (upper-cased) and the client's six themes.
void normalize_unproto_colors(std::optional<UnprotoColorMap>& colors);

// Board callsign, SSID, sysops and public aliases; may log one "raw" line
// when the board callsign is invalid, and then gives that line back.
std::optional<std::string> normalize_message_board(AppSettings& settings);

// What every read of a settings file applies: the clamps, then the colours,
// then the board keys. The invalid board callsign's line, not logged: the
// reader decides when it is written (every frame reads the settings).
std::optional<std::string> normalize_after_read(AppSettings& settings);
// What the save command applies to the record it is given: colours, the
// beacon interval, the board keys.
void normalize_for_save(AppSettings& settings);

// "N0CALL-7" -> base "N0CALL", SSID 7. Only the last hyphen is tried; the
// SSID must be 0..15 and the base at least 3 bytes, else the whole text
// comes back without an SSID. Neither trims nor upper-cases.
struct CallSsid {
    std::string base;
    std::optional<std::uint8_t> ssid;
    bool operator==(const CallSsid&) const = default;
};
CallSsid parse_call_ssid(std::string_view text);

}  // namespace vyr
