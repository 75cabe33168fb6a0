#pragma once
// The station's one settings record and its JSON form: 49 camelCase keys in
// a fixed order. Reading takes missing keys from the defaults and passes
// over unknown keys; one ill-typed member spoils the whole reading.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "text/json.h"

namespace vyr {

// The client's TNC protocol choice; unrelated to a live link's kind.
enum class Protocol { AGWPE, KISS };

// Colour overrides of one theme; an absent colour keeps the theme's own.
struct UnprotoThemeColors {
    std::optional<std::string> time;     // time stamp of a monitor line
    std::optional<std::string> call;     // source and destination callsigns
    std::optional<std::string> via;      // digipeater path
    std::optional<std::string> meta;     // frame type, control, length
    std::optional<std::string> payload;  // payload text
    std::optional<std::string> connrx;   // received text in the tabs C1..C4
    bool operator==(const UnprotoThemeColors&) const = default;
};

using UnprotoColorMap = std::map<std::string, UnprotoThemeColors>;  // theme name -> colours

// Field names are the JSON keys. Ranges beyond the types' widths come from
// the read clamps (files/normalize.h), not from the record.
struct AppSettings {
    Protocol protocol = Protocol::AGWPE;
    std::string callsign;                    // station callsign
    std::string host;                        // TNC host for the client's form
    std::uint16_t port = 8000;               // TNC port for the client's form
    bool autoConnect = true;                 // client connects at start
    bool beaconEnabled = false;
    std::string beacon;                      // beacon text
    std::uint32_t beaconInterval = 240;      // minutes between beacons
    std::string beaconDest = "BEACON";
    std::string beaconVia;
    std::uint32_t fontSize = 13;             // carried only
    std::uint32_t monFontSize = 11;          // carried only
    std::uint32_t appFontSize = 18;          // client's base font size
    std::int32_t connFontSize = -2;          // relative to appFontSize
    std::int32_t unprotoFontSize = -2;       // relative to appFontSize
    bool rawKissDisplay = false;
    bool debugTxEnabled = false;
    bool deduplicatePackets = false;
    bool simpleUnproto = false;
    bool onlyUnproto = false;
    bool hideVia = false;
    std::string unprotoIgnoredDestinations = "NODES BEACON ID";
    std::string unprotoTo;
    std::string unprotoVia;
    std::optional<std::uint32_t> windowWidth;   // main window, as last stored
    std::optional<std::uint32_t> windowHeight;
    std::optional<std::int32_t> windowX;
    std::optional<std::int32_t> windowY;
    std::optional<bool> windowMaximized;
    std::string theme = "dark";
    std::optional<UnprotoColorMap> unprotoColors;
    std::uint32_t kissP = 63;
    std::uint32_t kissSlotTime = 10;
    std::uint32_t kissTxdelay = 30;
    std::uint32_t kissT1Ms = 10000;          // AX.25 T1
    std::uint32_t kissT2Ms = 1000;           // delayed acknowledgement T2
    std::uint32_t kissT3Ms = 300000;         // keep-alive T3
    std::uint32_t kissKaCheckMs = 60000;     // keep-alive check interval
    std::uint32_t kissN2Max = 5;             // retry limit N2
    bool messageBoardEnabled = false;
    std::string messageBoardCallsign;
    std::uint8_t messageBoardSsid = 1;
    std::string messageBoardSysops;          // comma-separated callsigns
    bool messageBoardPrivacy = false;
    std::string messageBoardPublicAliases = "ALL";
    std::uint32_t messageBoardMaxPacketSize = 250;  // largest reply info field
    std::string soundConnect = "ding";
    std::string soundBell = "double";
    std::uint32_t soundVolume = 70;

    bool operator==(const AppSettings&) const = default;
};

inline constexpr std::size_t kSettingsKeyCount = 49;

AppSettings default_settings();

// A record read from a parsed value (object by key, array by position), or
// the reader's message. Applies no clamp.
std::variant<AppSettings, std::string> settings_from_value(const ParsedJson& value);

// The 49 members in the file's key order: the settings file's content and
// the desktop reply of load_settings.
Json settings_to_json(const AppSettings& settings);

// The value form: the same members ordered by key byte-wise, so two records
// compare member by member (colours regardless of theme order).
nlohmann::json settings_to_value(const AppSettings& settings);

const char* protocol_name(Protocol protocol);

}  // namespace vyr
