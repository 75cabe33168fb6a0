#pragma once
// The frames of one WebSocket write. An event's text stays the hub's shared
// text: the batch keeps each frame's header bytes and a reference to its
// payload, and the socket gathers them in one write, so a text broadcast to
// many browsers is never copied per browser.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace vyr {

class FrameBatch {
public:
    using Text = std::shared_ptr<const std::string>;
    // The parts of one message, shared as a whole (a snapshot that several
    // browsers are sent at once).
    using Parts = std::shared_ptr<const std::vector<Text>>;

    // A text frame whose payload is `text`.
    void add_text(Text text);
    void add_text(std::string text) { add_text(std::make_shared<const std::string>(std::move(text))); }
    // One text frame whose payload is the parts one after another, each sent
    // from where it lies; the list itself is referred to, not copied.
    void add_text(Parts parts);
    // Bytes that are already one whole frame (a pong).
    void add_frame(std::string frame);

    bool empty() const { return pieces_.empty(); }
    // The buffers a write of the whole batch gathers (headers and payloads),
    // which bound what one write is given.
    std::size_t buffers() const { return buffers_; }
    // All bytes of the batch, sent or not.
    std::size_t bytes() const { return bytes_; }
    std::size_t unsent_bytes() const { return bytes_ - sent_; }
    bool all_sent() const { return sent_ == bytes_; }
    // The bytes not sent yet, in order.
    std::vector<boost::asio::const_buffer> unsent() const;
    // The same into `out` (emptied first), which keeps its room for the next batch.
    void unsent(std::vector<boost::asio::const_buffer>& out) const;
    void mark_sent(std::size_t n) { sent_ += n; }
    void clear();

private:
    // A header (possibly empty) and the payload bytes after it: one text,
    // or the parts of one message.
    struct Piece {
        std::size_t header_at = 0;
        std::size_t header_size = 0;
        Text payload;
        Parts parts;
    };
    std::string headers_;
    std::vector<Piece> pieces_;
    std::size_t buffers_ = 0;
    std::size_t bytes_ = 0;
    std::size_t sent_ = 0;
};

}  // namespace vyr
