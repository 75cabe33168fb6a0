#pragma once
// Cuts the AGWPE byte stream into frames. Pure and incremental: the receive
// loop feeds it whatever each read returned and takes out complete frames.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "agw/frame.h"

namespace vyr {

struct AgwDecodedFrame {
    AgwBytes wire;   // header and data, as they arrived (for the raw log)
    AgwFrame frame;
};

class AgwStreamDecoder {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next complete frame, or none until more bytes arrive. A header
    // announcing more than 65,536 data bytes is not a frame: its first byte
    // is dropped and the search for a header goes on at the next byte.
    std::optional<AgwDecodedFrame> next();
    // Bytes received and not yet taken as a frame or dropped.
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;  // bytes before this are consumed
};

}  // namespace vyr
