#include "web/frame_batch.h"

#include "web/ws_frames.h"

namespace vyr {

void FrameBatch::add_text(Text text) {
    Piece piece;
    piece.header_at = headers_.size();
    append_ws_header(headers_, 0x1, text->size());
    piece.header_size = headers_.size() - piece.header_at;
    bytes_ += piece.header_size + text->size();
    piece.payload = std::move(text);
    pieces_.push_back(std::move(piece));
}

void FrameBatch::add_text(const std::vector<Text>& parts) {
    std::size_t size = 0;
    for (const auto& part : parts) size += part->size();
    const std::size_t header_at = headers_.size();
    append_ws_header(headers_, 0x1, size);
    const std::size_t header_size = headers_.size() - header_at;
    bytes_ += header_size + size;
    // The header goes with the first part; a message of no parts is the header alone.
    if (parts.empty()) pieces_.push_back(Piece{header_at, header_size, std::make_shared<const std::string>()});
    for (std::size_t i = 0; i < parts.size(); ++i)
        pieces_.push_back(Piece{header_at, i == 0 ? header_size : 0, parts[i]});
}

void FrameBatch::add_frame(std::string frame) {
    bytes_ += frame.size();
    pieces_.push_back(Piece{headers_.size(), 0, std::make_shared<const std::string>(std::move(frame))});
}

std::vector<boost::asio::const_buffer> FrameBatch::unsent() const {
    std::vector<boost::asio::const_buffer> out;
    unsent(out);
    return out;
}

void FrameBatch::unsent(std::vector<boost::asio::const_buffer>& out) const {
    out.clear();
    out.reserve(pieces_.size() * 2);
    std::size_t skip = sent_;
    const auto add = [&](const char* data, std::size_t size) {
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
        add(piece.payload->data(), piece.payload->size());
    }
}

void FrameBatch::clear() {
    headers_.clear();
    pieces_.clear();
    bytes_ = 0;
    sent_ = 0;
}

}  // namespace vyr
