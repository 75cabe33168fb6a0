#pragma once
// KISS byte format (port 0): FEND, a command byte (high nibble the port, low
// nibble the command), the escaped data, FEND.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vyr {

namespace kiss {
inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;

inline constexpr std::uint8_t CMD_DATA = 0;
inline constexpr std::uint8_t CMD_TXDELAY = 1;
inline constexpr std::uint8_t CMD_P = 2;
inline constexpr std::uint8_t CMD_SLOTTIME = 3;

// Bytes of one received frame kept before unescaping; the rest up to the
// next FEND is dropped, so a stream without FEND cannot grow memory.
inline constexpr std::size_t MAX_RX_FRAME = 65536;
}  // namespace kiss

using KissBytes = std::vector<std::uint8_t>;

// C0 00, the escaped frame, C0.
KissBytes kiss_encode(std::span<const std::uint8_t> frame);
// C0, the command (port 0), the escaped value, C0.
KissBytes kiss_command_frame(std::uint8_t command, std::uint8_t value);
// DB DC -> C0, DB DD -> DB; DB before any other byte drops both, a trailing
// DB and a bare C0 are dropped.
KissBytes kiss_unescape(std::span<const std::uint8_t> bytes);
// The same into a buffer the caller reuses (cleared first).
void kiss_unescape_into(std::span<const std::uint8_t> bytes, KissBytes& out);

// The receive side's frame cutter: bytes before the first FEND are ignored;
// after that every run between two FENDs is a frame, capped at MAX_RX_FRAME
// bytes before unescaping. Each completed frame that unescapes to at least 2
// bytes is handed to the callback whole (command byte first). State survives
// between feeds, so frames may be split across reads in any way.
class KissDeframer {
public:
    template <typename OnFrame>
    void feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame) {
        for (const auto b : bytes) {
            if (b == kiss::FEND) {
                if (in_frame_ && !buffer_.empty()) {
                    kiss_unescape_into(buffer_, unescaped_);
                    if (unescaped_.size() >= 2) on_frame(std::span<const std::uint8_t>(unescaped_));
                }
                buffer_.clear();
                in_frame_ = true;
            } else if (in_frame_ && buffer_.size() < kiss::MAX_RX_FRAME) {
                buffer_.push_back(b);
            }
        }
    }
    // Bytes of the frame being collected (escaped), for tests of the cap.
    std::size_t pending() const { return buffer_.size(); }

private:
    bool in_frame_ = false;
    KissBytes buffer_;
    KissBytes unescaped_;  // reused between frames
};

}  // namespace vyr
