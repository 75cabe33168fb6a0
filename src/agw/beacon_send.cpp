#include "agw/beacon_send.h"

#include "agw/frame.h"

namespace vyr {

std::optional<std::string> agw_send_beacon(Connection& conn, std::string_view text, std::string_view dest,
                                           std::uint8_t dest_ssid, std::span<const std::string> via) {
    if (!conn.writer || !conn.writer->is_open()) return std::string("Not connected to TNC");
    // Deliberate: a path the count byte of the via list cannot describe
    // honestly, or an address field cannot carry, is refused.
    if (via.size() > kAgwMaxVia) return std::string("Too many digipeaters (at most 8)");
    const auto bytes = agw_as_bytes(text);
    const AgwBytes frame = via.empty() ? agw_unproto_frame(conn.callsign, conn.ssid, dest, dest_ssid, bytes)
                                       : agw_unproto_via_frame(conn.callsign, conn.ssid, dest, dest_ssid, via, bytes);
    if (auto err = conn.writer->write_all(frame)) return "AGW beacon write: " + *err;
    return std::nullopt;
}

}  // namespace vyr
