/*
 * Collects received bytes in one buffer and hands out whole frames from its front. Callers feed a
 * read and then call next until it returns none, as one read may complete several frames.
 */
#include "agw/stream_decoder.h"

namespace vyr {

void AgwStreamDecoder::feed(std::span<const std::uint8_t> bytes) {
    if (broken_) return;
    // Consumed bytes are released before the buffer grows, so the buffer
    // stays bounded by one frame plus one read.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<AgwDecodedFrame> AgwStreamDecoder::next() {
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    if (broken_ || pending() < kAgwHeaderSize) return std::nullopt;
    const std::span<const std::uint8_t, kAgwHeaderSize> header(buffer_.data() + start_, kAgwHeaderSize);
    // Checked before waiting for the data, so an oversized length cannot make the buffer grow
    // towards it.
    if (const auto declared = agw_header_data_len(header); declared > kAgwMaxDataLen) {
        broken_ = declared;
        buffer_ = {};
        start_ = 0;
        return std::nullopt;
    }
    AgwHeader h = agw_parse_header(header);
    const std::size_t total = kAgwHeaderSize + h.data_len;
    // start_ has not moved, so the same header is parsed again once more bytes are in.
    if (pending() < total) return std::nullopt;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    AgwDecodedFrame out;
    out.wire.assign(first, first + static_cast<std::ptrdiff_t>(total));
    out.frame.kind = h.kind;
    out.frame.pid = h.pid;
    out.frame.call_from = std::move(h.call_from);
    out.frame.call_to = std::move(h.call_to);
    out.frame.data_len = h.data_len;
    out.frame.data.assign(out.wire.begin() + kAgwHeaderSize, out.wire.end());
    // Only marks the frame as consumed; the bytes are removed by a later feed, or here once
    // nothing is left.
    start_ += total;
    return out;
}

}  // namespace vyr
