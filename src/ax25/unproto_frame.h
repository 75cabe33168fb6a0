#pragma once
// One row of the unproto monitor, the payload of "unproto-frame": built here
// from received bytes, from the station's own sent bytes, or from the parts of
// a frame a command or the beacon has just built.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/json.h"
#include "ax25/ax25.h"

namespace vyr {

struct UnprotoFrame {
    std::string source;
    std::string dest;
    std::string info;
    std::string formatted;
    std::string frame_type;
    std::vector<std::string> digis;
    std::string radio_header;
    std::string raw_kiss_data;
    bool sent = false;

    bool operator==(const UnprotoFrame&) const = default;
};

// The event payload as compact JSON text with its keys in byte order, the
// form every event takes on the wire. Texts that are not valid UTF-8 have
// their invalid sequences replaced.
std::string unproto_frame_text(const UnprotoFrame& frame);

// The most bytes unproto_frame_text writes for `frame`, known from the
// texts' lengths alone (see json_string_size_bound), so a row nobody reads
// is never looked at byte by byte.
std::size_t unproto_frame_text_bound(const UnprotoFrame& frame);

// A frame heard on the channel; `frame` is its decoded form, or none for
// bytes that do not decode (shown as RAW).
UnprotoFrame received_frame_entry(std::span<const std::uint8_t> bytes,
                                  const std::optional<Ax25Frame>& frame);

// The most bytes unproto_frame_text writes for received_frame_entry(bytes,
// frame), known before the row is made, unless `frame` is NET/ROM (whose
// decoded text has no such bound).
std::size_t received_frame_text_bound(std::span<const std::uint8_t> bytes, const std::optional<Ax25Frame>& frame);

// A frame the station has sent, from its encoded bytes; none when they do not
// decode.
std::optional<UnprotoFrame> sent_bytes_entry(std::span<const std::uint8_t> bytes);

// The parts of a frame that a command or the beacon has built and sent.
struct SentFrameParts {
    std::string_view source{};
    std::uint8_t source_ssid = 0;
    std::string_view dest{};
    std::uint8_t dest_ssid = 0;
    std::span<const std::string> digis{};  // "CALL-SSID" texts as passed to the encoder
    std::string_view control{};            // "SABM+", "UI+", "I N(S)=0 N(R)=0" ...
    std::string_view extra{};              // "pid=F0(Text)" or ""
    std::string_view info{};
    std::string_view frame_type{};         // "UI+", "I", "SABM+", "DISC+"
    std::size_t info_len = 0;
    std::span<const std::uint8_t> bytes{};  // the encoded frame
};

UnprotoFrame sent_frame_entry(const SentFrameParts& parts);

}  // namespace vyr
