#pragma once
// AX.25 addresses and frames: building what the station sends on a KISS link
// and decoding what it hears. Stateless; nothing here fails on any input.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ax25/control.h"

namespace vyr {

// One digipeater of a decoded frame.
struct Ax25Address {
    std::string callsign;
    std::uint8_t ssid = 0;
    bool repeated = false;  // H bit: the digipeater has already sent the frame on

    bool operator==(const Ax25Address&) const = default;
};

// A received frame as decoded. Callsigns are as they stood in the frame (not
// upper-cased); `pid` is 0xF0 when the frame carries none.
struct Ax25Frame {
    std::string dest;
    std::string source;
    std::vector<Ax25Address> via;
    std::vector<std::uint8_t> info;
    std::uint8_t source_c = 0;  // 0 in a command, 1 in a response
    std::uint8_t dest_ssid = 0;
    std::uint8_t source_ssid = 0;
    std::uint8_t control = 0;
    std::uint8_t pid = 0xF0;

    bool operator==(const Ax25Frame&) const = default;
};

inline constexpr std::uint8_t pid_no_layer3 = 0xF0;
inline constexpr std::uint8_t pid_netrom = 0xCF;

// Text as the information bytes of a frame.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The 7 address bytes: callsign upper-cased, cut to six characters, padded
// with shifted blanks; only the low four bits of the SSID are used.
std::array<std::uint8_t, 7> encode_callsign(std::string_view callsign, std::uint8_t ssid,
                                            bool c_or_h, bool extension);

// Destination, source, then the digipeaters ("CALL-SSID" texts) in path order.
// A command sets C in the destination, a response in the source.
std::vector<std::uint8_t> encode_address_field(std::string_view dest, std::uint8_t dest_ssid,
                                               std::string_view source, std::uint8_t source_ssid,
                                               bool command,
                                               std::span<const std::string> digis);

std::vector<std::uint8_t> build_frame(std::string_view dest, std::uint8_t dest_ssid,
                                      std::string_view source, std::uint8_t source_ssid,
                                      std::uint8_t control, std::span<const std::uint8_t> info,
                                      std::span<const std::string> digis, bool command);

// A UI command with P set (control 0x13) and PID 0xF0.
std::vector<std::uint8_t> build_ui_frame(std::string_view dest, std::uint8_t dest_ssid,
                                         std::string_view source, std::uint8_t source_ssid,
                                         std::span<const std::uint8_t> info,
                                         std::span<const std::string> digis);

// "CALL-SSID" split at the first hyphen; the callsign is kept as written. An
// unreadable SSID gives 0, one above 15 gives 15.
std::pair<std::string, std::uint8_t> parse_callsign(std::string_view text);

// None when the bytes are not a frame (too short, fewer than two addresses,
// no control byte).
std::optional<Ax25Frame> parse_ax25_frame(std::span<const std::uint8_t> bytes);

}  // namespace vyr
