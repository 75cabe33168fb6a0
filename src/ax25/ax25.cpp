/*
 * Turns callsigns and payloads into AX.25 frame bytes and takes received bytes apart again.
 * Building runs from the UI frame through the general frame to the address field, which encodes
 * one seven-byte block per station; decoding walks the same blocks until one has its lowest
 * SSID-byte bit set. That end mark ties both directions together: the encoder sets it on the last
 * address alone.
 */
#include "ax25/ax25.h"

#include "text/upper_case.h"

namespace vyr {
namespace {

constexpr std::size_t address_len = 7;
// Two addresses and a control byte: 2 * 7 + 1 = 15 bytes.
constexpr std::size_t min_frame_len = 2 * address_len + 1;

// Callsign characters of an address block; bytes outside the shifted
// printable range are dropped, not replaced.
std::string decode_address_call(std::span<const std::uint8_t> block) {
    std::string call;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto b = block[i];
        // Characters travel shifted left by one, so 0x82 gives 'A', 0x40 a blank and 0xFD a '~'.
        // The shift discards the low bit.
        if (b >= 0x40 && b <= 0xFD) call += static_cast<char>(b >> 1);
    }
    const auto first = call.find_first_not_of(' ');
    // A block of nothing but blanks gives an empty callsign; the frame is still decoded.
    if (first == std::string::npos) return {};
    const auto last = call.find_last_not_of(' ');
    return call.substr(first, last - first + 1);
}

// An optional "+" and one or more decimal digits with a value up to 255.
std::optional<std::uint8_t> parse_u8(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow `value`.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::array<std::uint8_t, 7> encode_callsign(std::string_view callsign, std::uint8_t ssid,
                                            bool c_or_h, bool extension) {
    std::array<std::uint8_t, 7> out{};
    out.fill(0x40);
    const auto chars = upper_code_points(callsign);
    for (std::size_t i = 0; i < 6 && i < chars.size(); ++i)
        out[i] = static_cast<std::uint8_t>((chars[i] * 2) & 0xFF);
    // Bits 5 and 6 are set in every address, the SSID sits in bits 1 to 4. SSID 7 with `c_or_h`
    // gives 0x60 | 0x80 | 0x0E = 0xEE, and 0xEF when it is also the last address.
    out[6] = static_cast<std::uint8_t>(0x60 | (c_or_h ? 0x80 : 0) | ((ssid & 0x0F) << 1) |
                                       (extension ? 0x01 : 0));
    return out;
}

std::vector<std::uint8_t> encode_address_field(std::string_view dest, std::uint8_t dest_ssid,
                                               std::string_view source, std::uint8_t source_ssid,
                                               bool command,
                                               std::span<const std::string> digis) {
    std::vector<std::uint8_t> out;
    out.reserve(address_len * (2 + digis.size()));
    auto put = [&out](const std::array<std::uint8_t, 7>& a) { out.insert(out.end(), a.begin(), a.end()); };
    put(encode_callsign(dest, dest_ssid, command, false));
    // Without digipeaters the source is the last address and carries the end mark; otherwise the
    // mark moves to the last digipeater.
    put(encode_callsign(source, source_ssid, !command, digis.empty()));
    for (std::size_t i = 0; i < digis.size(); ++i) {
        const auto [call, ssid] = parse_callsign(digis[i]);
        // The H bit starts clear, since no digipeater has repeated a frame we are only now
        // building.
        put(encode_callsign(call, ssid, false, i + 1 == digis.size()));
    }
    return out;
}

std::vector<std::uint8_t> build_frame(std::string_view dest, std::uint8_t dest_ssid,
                                      std::string_view source, std::uint8_t source_ssid,
                                      std::uint8_t control, std::span<const std::uint8_t> info,
                                      std::span<const std::string> digis, bool command) {
    auto out = encode_address_field(dest, dest_ssid, source, source_ssid, command, digis);
    out.push_back(control);
    // A SABM, for one, goes straight from control byte to information.
    if (control_has_pid(control)) out.push_back(pid_no_layer3);
    out.insert(out.end(), info.begin(), info.end());
    return out;
}

std::vector<std::uint8_t> build_ui_frame(std::string_view dest, std::uint8_t dest_ssid,
                                         std::string_view source, std::uint8_t source_ssid,
                                         std::span<const std::uint8_t> info,
                                         std::span<const std::string> digis) {
    return build_frame(dest, dest_ssid, source, source_ssid, ctl_ui_poll, info, digis, true);
}

std::pair<std::string, std::uint8_t> parse_callsign(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return {std::string(text), 0};
    const auto value = parse_u8(text.substr(dash + 1));
    // "CALL-20" gives 15, but "CALL-300" and "CALL-7-2" give 0, because parse_u8 rejects both
    // texts.
    const std::uint8_t ssid = value ? (*value > 15 ? 15 : *value) : 0;
    return {std::string(text.substr(0, dash)), ssid};
}

std::optional<Ax25Frame> parse_ax25_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < min_frame_len) return std::nullopt;
    Ax25Frame frame;
    // Counts whole blocks only, which keeps every subspan below inside the buffer.
    const std::size_t max_blocks = bytes.size() / address_len;
    std::size_t blocks = 0;
    while (blocks < max_blocks) {
        const auto block = bytes.subspan(blocks * address_len, address_len);
        ++blocks;
        const auto ssid_byte = block[6];
        auto call = decode_address_call(block);
        const auto ssid = static_cast<std::uint8_t>((ssid_byte >> 1) & 0x0F);
        const bool high = (ssid_byte & 0x80) != 0;
        if (blocks == 1) {
            frame.dest = std::move(call);
            frame.dest_ssid = ssid;
        } else if (blocks == 2) {
            frame.source = std::move(call);
            frame.source_ssid = ssid;
            // The command/response flag comes from the source's C bit alone; the destination's is
            // not looked at.
            frame.source_c = high ? 1 : 0;
        } else {
            frame.via.push_back({std::move(call), ssid, high});
        }
        if (ssid_byte & 0x01) break;
    }
    // Reached with one block when the destination already carries the end mark.
    if (blocks < 2) return std::nullopt;
    std::size_t pos = blocks * address_len;
    // Three addresses in exactly 21 bytes pass the length check above but leave no control byte.
    if (pos >= bytes.size()) return std::nullopt;
    frame.control = bytes[pos++];
    // If the frame ends at the control byte, `pid` keeps its default and the information stays
    // empty.
    if (control_has_pid(frame.control) && pos < bytes.size()) frame.pid = bytes[pos++];
    frame.info.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    return frame;
}

}  // namespace vyr
