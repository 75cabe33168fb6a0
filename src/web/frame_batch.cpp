/*
 * Collects frames for one gathered write and tracks how far the socket has got. Each add stores a
 * piece: the place of its header in one common string, and a shared pointer that keeps its payload
 * alive. unsent() lists what remains after the count kept by mark_sent(). The buffers point into
 * the batch, so they hold only until the next add or clear().
 */
#include "web/frame_batch.h"

#include "web/ws_frames.h"

namespace vyr {

void FrameBatch::add_text(Text text) {
    Piece piece;
    piece.header_at = headers_.size();
    append_ws_header(headers_, 0x1, text->size());
    piece.header_size = headers_.size() - piece.header_at;
    bytes_ += piece.header_size + text->size();
    buffers_ += 2;
    piece.payload = std::move(text);
    pieces_.push_back(std::move(piece));
}

// The sizes are summed first because the header states the whole payload's length before any part
// follows.
void FrameBatch::add_text(Parts parts) {
    std::size_t size = 0;
    for (const auto& part : *parts) size += part->size();
    Piece piece;
    piece.header_at = headers_.size();
    append_ws_header(headers_, 0x1, size);
    piece.header_size = headers_.size() - piece.header_at;
    bytes_ += piece.header_size + size;
    buffers_ += 1 + parts->size();
    piece.parts = std::move(parts);
    pieces_.push_back(std::move(piece));
}

void FrameBatch::add_frame(std::string frame) {
    bytes_ += frame.size();
    buffers_ += 1;
    // The header size is 0 since the frame brings its own; unsent() gives no buffer for it.
    pieces_.push_back(Piece{headers_.size(), 0, std::make_shared<const std::string>(std::move(frame)), nullptr});
}

std::vector<boost::asio::const_buffer> FrameBatch::unsent() const {
    std::vector<boost::asio::const_buffer> out;
    unsent(out);
    return out;
}

void FrameBatch::unsent(std::vector<boost::asio::const_buffer>& out) const {
    out.clear();
    out.reserve(buffers_);
    std::size_t skip = sent_;
    const auto add = [&](const char* data, std::size_t size) {
        // With a 2-byte header, a 5-byte payload and 4 bytes sent, the header uses up 2 of the
        // skip and the payload is given from offset 2, 3 bytes long. Empty pieces are dropped here
        // too, as 0 >= 0.
        if (skip >= size) {
            skip -= size;
            return;
        }
        out.emplace_back(data + skip, size - skip);
        skip = 0;
    };
    for (const auto& piece : pieces_) {
        // Headers are only read once every frame is in, so the string no
        // longer moves.
        add(headers_.data() + piece.header_at, piece.header_size);
        if (piece.payload) add(piece.payload->data(), piece.payload->size());
        if (piece.parts)
            for (const auto& part : *piece.parts) add(part->data(), part->size());
    }
}

void FrameBatch::clear() {
    headers_.clear();
    pieces_.clear();
    buffers_ = 0;
    bytes_ = 0;
    sent_ = 0;
}

}  // namespace vyr
