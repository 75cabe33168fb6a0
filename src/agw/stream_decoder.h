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
    // announcing more than kAgwMaxDataLen data bytes is no frame of any
    // TNC, and nothing after it can be trusted to start where a frame
    // starts: the decoder stops there for good (broken_length), and every
    // later byte is dropped.
    std::optional<AgwDecodedFrame> next();
    // Bytes received and not yet taken as a frame.
    std::size_t pending() const { return buffer_.size() - start_; }
    // The length the header that stopped the decoder declared.
    std::optional<std::uint32_t> broken_length() const { return broken_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;  // bytes before this are consumed
    std::optional<std::uint32_t> broken_;
};

}  // namespace vyr
