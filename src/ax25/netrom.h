#pragma once
// NET/ROM as display text for the monitor: node routing broadcasts and the
// network/transport frames of circuits. The station runs no NET/ROM itself.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vyr {

struct NetromText {
    std::string text;
    std::string label;  // "NET/ROM routing", "NET/ROM data", ...

    bool operator==(const NetromText&) const = default;
};

// The information field of a PID 0xCF frame as text, or none when it is not
// a broadcast or circuit frame this decoder recognises.
std::optional<NetromText> decode_netrom(std::span<const std::uint8_t> info);

// A 7-byte AX.25 address as (callsign, SSID); unprintable bytes are skipped.
std::pair<std::string, std::uint8_t> netrom_call(std::span<const std::uint8_t, 7> address);

// "CALL" or "CALL-SSID", or none unless the callsign is made only of the
// digits and the capital letters A-Z.
std::optional<std::string> netrom_call_text(std::span<const std::uint8_t, 7> address);

// Every CR becomes LF.
std::string cr_to_lf(std::string_view text);

}  // namespace vyr
