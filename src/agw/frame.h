#pragma once
// The AGWPE wire format: a 36-byte little-endian header followed by DataLen
// data bytes. The builders are the only place that lays frames out.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

using AgwBytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kAgwHeaderSize = 36;
inline constexpr std::size_t kAgwCallFieldSize = 10;
// A received header announcing more data than this is a framing error.
inline constexpr std::uint32_t kAgwMaxDataLen = 65536;

// A received frame as the receive loop hands it on. Port, the reserved
// bytes and User are not kept.
struct AgwFrame {
    std::uint8_t kind = 0;  // DataKind
    std::uint8_t pid = 0;
    std::string call_from;  // read by agw_call_text
    std::string call_to;
    std::uint32_t data_len = 0;
    AgwBytes data;  // exactly data_len bytes
};

// The fields of a received header. Read byte by byte, never by copying a
// struct, so host byte order and padding cannot matter.
struct AgwHeader {
    std::uint8_t kind = 0;
    std::uint8_t pid = 0;
    std::string call_from;
    std::string call_to;
    std::uint32_t data_len = 0;
};
AgwHeader agw_parse_header(std::span<const std::uint8_t, kAgwHeaderSize> header);
// DataLen alone (bytes 28 to 31), for the framing check.
std::uint32_t agw_header_data_len(std::span<const std::uint8_t, kAgwHeaderSize> header);

// A call field's text: the bytes up to the first NUL or blank, decoded
// with invalid sequences replaced.
std::string agw_call_text(std::span<const std::uint8_t, kAgwCallFieldSize> field);

std::array<std::uint8_t, kAgwHeaderSize> agw_header(std::uint8_t kind, std::uint8_t pid, std::string_view call_from,
                                                    std::string_view call_to, std::uint32_t data_len);
// The count byte and one 10-byte field per call. The senders refuse paths
// longer than kAgwMaxVia, so the count never wraps.
AgwBytes agw_via_list(std::span<const std::string> via);
inline constexpr std::size_t kAgwMaxVia = 8;

AgwBytes agw_register_frame(std::string_view callsign, std::uint8_t ssid);
AgwBytes agw_monitor_on_frame();
AgwBytes agw_unproto_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to, std::uint8_t to_ssid,
                           std::span<const std::uint8_t> text);
AgwBytes agw_unproto_via_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to,
                               std::uint8_t to_ssid, std::span<const std::string> via,
                               std::span<const std::uint8_t> text);
AgwBytes agw_connect_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to, std::uint8_t to_ssid,
                           std::span<const std::string> via);
AgwBytes agw_data_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to, std::uint8_t to_ssid,
                        std::span<const std::uint8_t> payload);
AgwBytes agw_disconnect_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to,
                              std::uint8_t to_ssid);

inline std::span<const std::uint8_t> agw_as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vyr
