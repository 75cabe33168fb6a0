/*
 * Lays out outgoing AGWPE frames and reads the fixed header of received ones. The frame builders
 * join callsign and SSID into call text and go through frame_of, which puts the header from
 * agw_header in front of the data and takes the announced length from that data. A digipeater path
 * travels as an agw_via_list block inside the data, not in the header. Nothing here keeps state or
 * checks a path length for the senders.
 */
#include "agw/frame.h"

#include <algorithm>

#include "text/packet_text.h"
#include "text/utf8.h"

namespace vyr {
namespace {

constexpr std::uint8_t kPidText = 0xF0;

// A call longer than ten bytes is cut, and one of exactly ten has no closing NUL, which
// agw_call_text allows for. "N0CALL-7" fills eight bytes and leaves two zero.
void put_call(std::uint8_t* field, std::string_view call) {
    const std::size_t n = std::min(call.size(), kAgwCallFieldSize);
    std::copy_n(call.begin(), n, field);
    std::fill(field + n, field + kAgwCallFieldSize, std::uint8_t{0});
}

// Lowest byte first: 300 (0x012C) is stored as 2C 01 00 00.
void put_u32_le(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 16);
    at[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get_u32_le(const std::uint8_t* at) {
    // Each byte is widened before its shift; as a plain int, a top byte above 7F would be shifted
    // into the sign bit.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

AgwBytes frame_of(std::uint8_t kind, std::uint8_t pid, std::string_view from, std::string_view to,
                  std::span<const std::uint8_t> data) {
    const auto header = agw_header(kind, pid, from, to, static_cast<std::uint32_t>(data.size()));
    // Sized once and filled, rather than built and then grown: g++ 12 at -O3
    // sees the grow path of the insert as a copy past the 36-byte header and
    // stops a Release build with a false -Warray-bounds.
    AgwBytes out(header.size() + data.size());
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return out;
}

}  // namespace

// The length is returned as announced; comparing it with kAgwMaxDataLen is left to the caller.
AgwHeader agw_parse_header(std::span<const std::uint8_t, kAgwHeaderSize> h) {
    AgwHeader out;
    out.kind = h[4];
    out.pid = h[6];
    out.call_from = agw_call_text(h.subspan<8, kAgwCallFieldSize>());
    out.call_to = agw_call_text(h.subspan<18, kAgwCallFieldSize>());
    out.data_len = get_u32_le(&h[28]);
    return out;
}

std::uint32_t agw_header_data_len(std::span<const std::uint8_t, kAgwHeaderSize> header) {
    return get_u32_le(&header[28]);
}

std::string agw_call_text(std::span<const std::uint8_t, kAgwCallFieldSize> field) {
    // With neither NUL nor blank, the search ends at the field's end and all ten bytes are the
    // call. Whatever follows the first stop byte is ignored.
    const auto end = std::find_if(field.begin(), field.end(), [](std::uint8_t b) { return b == 0x00 || b == 0x20; });
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(field.data()),
                                       static_cast<std::size_t>(end - field.begin())));
}

std::array<std::uint8_t, kAgwHeaderSize> agw_header(std::uint8_t kind, std::uint8_t pid, std::string_view call_from,
                                                    std::string_view call_to, std::uint32_t data_len) {
    // Zero-filled, so the bytes not set below (0 to 3, 5, 7 and 32 to 35) go out as zero.
    std::array<std::uint8_t, kAgwHeaderSize> h{};
    h[4] = kind;
    h[6] = pid;
    put_call(&h[8], call_from);
    put_call(&h[18], call_to);
    put_u32_le(&h[28], data_len);
    return h;
}

AgwBytes agw_via_list(std::span<const std::string> via) {
    // One count byte: a longer list (which the senders refuse anyway) is cut
    // rather than announced with a wrapped count.
    const std::size_t n = std::min<std::size_t>(via.size(), 255);
    // Two calls take 21 bytes: the count, then fields starting at bytes 1 and 11.
    AgwBytes out(1 + kAgwCallFieldSize * n, 0);
    out[0] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) put_call(&out[1 + kAgwCallFieldSize * i], via[i]);
    return out;
}

AgwBytes agw_register_frame(std::string_view callsign, std::uint8_t ssid) {
    return frame_of('X', 0x00, call_with_ssid(callsign, ssid), {}, {});
}

AgwBytes agw_monitor_on_frame() {
    return frame_of('m', 0x00, {}, {}, {});
}

AgwBytes agw_unproto_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to, std::uint8_t to_ssid,
                           std::span<const std::uint8_t> text) {
    return frame_of('M', kPidText, call_with_ssid(from, from_ssid), call_with_ssid(to, to_ssid), text);
}

AgwBytes agw_unproto_via_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to,
                               std::uint8_t to_ssid, std::span<const std::string> via,
                               std::span<const std::uint8_t> text) {
    // The path comes before the text, and the announced length covers both: one digipeater and
    // five bytes of text make 1 + 10 + 5 = 16. An empty path would still put a zero count byte
    // before the text.
    AgwBytes data = agw_via_list(via);
    data.insert(data.end(), text.begin(), text.end());
    return frame_of('V', kPidText, call_with_ssid(from, from_ssid), call_with_ssid(to, to_ssid), data);
}

AgwBytes agw_connect_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to, std::uint8_t to_ssid,
                           std::span<const std::string> via) {
    // The kind must match the data: 'C' carries none, 'v' carries the path.
    if (via.empty()) return frame_of('C', kPidText, call_with_ssid(from, from_ssid), call_with_ssid(to, to_ssid), {});
    return frame_of('v', kPidText, call_with_ssid(from, from_ssid), call_with_ssid(to, to_ssid), agw_via_list(via));
}

AgwBytes agw_data_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to, std::uint8_t to_ssid,
                        std::span<const std::uint8_t> payload) {
    return frame_of('D', kPidText, call_with_ssid(from, from_ssid), call_with_ssid(to, to_ssid), payload);
}

AgwBytes agw_disconnect_frame(std::string_view from, std::uint8_t from_ssid, std::string_view to,
                              std::uint8_t to_ssid) {
    return frame_of('d', kPidText, call_with_ssid(from, from_ssid), call_with_ssid(to, to_ssid), {});
}

}  // namespace vyr
