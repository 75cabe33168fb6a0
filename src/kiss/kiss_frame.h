#pragma once
// KISS byte format (port 0): FEND, a command byte (high nibble the port, low
// nibble the command), the escaped data, FEND.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // A frame that lies whole in `bytes` and holds no escape is handed over
    // where it lies; only a frame split across feeds, or one with escapes,
    // is copied.
    template <typename OnFrame>
    void feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame) {
        const std::uint8_t* at = bytes.data();
        const std::uint8_t* const end = at + bytes.size();
        while (at != end) {
            const auto* fend = static_cast<const std::uint8_t*>(std::memchr(at, kiss::FEND, static_cast<std::size_t>(end - at)));
            const auto* run_end = fend ? fend : end;
            if (in_frame_) {
                const auto run = std::span<const std::uint8_t>(at, run_end);
                if (fend && buffer_.empty()) {
                    complete(run.first(std::min(run.size(), kiss::MAX_RX_FRAME)), on_frame);
                } else {
                    const auto room = kiss::MAX_RX_FRAME - buffer_.size();
                    buffer_.insert(buffer_.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(std::min(run.size(), room)));
                    if (fend) complete(buffer_, on_frame);
                }
            }
            if (!fend) return;
            buffer_.clear();
            in_frame_ = true;
            at = fend + 1;
        }
    }
    // Bytes of the frame being collected (escaped), for tests of the cap.
    std::size_t pending() const { return buffer_.size(); }

private:
    // A run between two FENDs: unescaped (when it holds an escape) and
    // handed over when at least 2 bytes remain.
    template <typename OnFrame>
    void complete(std::span<const std::uint8_t> escaped, OnFrame& on_frame) {
        if (escaped.empty()) return;
        auto frame = escaped;
        if (std::memchr(escaped.data(), kiss::FESC, escaped.size())) {
            kiss_unescape_into(escaped, unescaped_);
            frame = unescaped_;
        }
        if (frame.size() >= 2) on_frame(frame);
    }

    bool in_frame_ = false;
    KissBytes buffer_;
    KissBytes unescaped_;  // reused between frames
};

}  // namespace vyr
