/*
 * Holds the two byte buffers of a link and does no network I/O itself. Outgoing, send_frame leaves
 * one encoded frame that take_pending must fetch before the next send replaces it. Incoming,
 * push_received collects bytes and drain_frames cuts them at each FEND.
 */
#include "kiss/kiss_link.h"

namespace vyr {

std::string LinkError::text() const {
    switch (kind) {
        case Kind::NotConnected: return "link not connected";
        case Kind::Io: return "link i/o: " + detail;
        case Kind::Protocol: return "link protocol: " + detail;
    }
    return "link not connected";
}

KissLink::KissLink(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

void KissLink::connect(std::string host, std::uint16_t port) {
    host_ = std::move(host);
    port_ = port;
    connected_ = true;
    receive_.clear();
}

std::optional<LinkError> KissLink::send_frame(std::span<const std::uint8_t> frame) {
    // After disconnect every send fails here, with the pending output untouched, until connect is
    // called.
    if (!connected_) return LinkError{LinkError::Kind::NotConnected, {}};
    pending_ = kiss_encode(frame);
    return std::nullopt;
}

void KissLink::push_received(std::span<const std::uint8_t> bytes) {
    receive_.insert(receive_.end(), bytes.begin(), bytes.end());
}

std::vector<KissBytes> KissLink::drain_frames() {
    std::vector<KissBytes> frames;
    std::size_t chunk_start = 0;
    for (std::size_t i = 0; i < receive_.size(); ++i) {
        if (receive_[i] != kiss::FEND) continue;
        // Skips the empty run between adjacent FENDs. For C0 00 41 C0 42 the second FEND is at 3
        // with chunk_start 1, so the frame is the single byte 41.
        if (i > chunk_start) {
            // The first byte is the port and command, not examined.
            auto frame = kiss_unescape(std::span(receive_).subspan(chunk_start + 1, i - chunk_start - 1));
            if (!frame.empty()) frames.push_back(std::move(frame));
        }
        chunk_start = i + 1;
    }
    // In that example chunk_start ends at 4, leaving 42 as the start of the next frame.
    receive_.erase(receive_.begin(), receive_.begin() + static_cast<std::ptrdiff_t>(chunk_start));
    return frames;
}

void KissLink::disconnect() {
    connected_ = false;
    receive_.clear();
    pending_.clear();
}

std::optional<KissBytes> KissLink::take_pending() {
    if (pending_.empty()) return std::nullopt;
    KissBytes out;
    // The swap leaves pending_ empty, so a second call returns none.
    out.swap(pending_);
    return out;
}

}  // namespace vyr
