#pragma once
// The WebSocket framing of the event stream after the opening handshake
// (RFC 6455, server side, no extensions). The server writes unmasked text
// frames, several per socket write when the stream is busy; what the browser
// sends is only parsed far enough to answer pings, notice a close and fail
// the connection on a broken or oversized message, and data payloads are
// checked as they pass without being buffered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyr {

// Appends one unmasked frame (FIN set) with the given opcode.
void append_ws_frame(std::string& out, std::uint8_t opcode, std::string_view payload);
// Appends only that frame's header, for a payload sent from where it lies.
void append_ws_header(std::string& out, std::uint8_t opcode, std::size_t payload_size);
inline void append_ws_text(std::string& out, std::string_view text) { append_ws_frame(out, 0x1, text); }
// Appends a close frame carrying `code` and no reason.
void append_ws_close(std::string& out, std::uint16_t code);
// The close frame that answers a browser's close (RFC 6455 5.5.1): its code
// echoed without the reason; none when it gave none; 1002 for a code no
// endpoint may send, 1007 for a reason that is not UTF-8.
std::string ws_close_reply(std::string_view close_payload);

// The most a browser's message (all its frames together) may hold. The
// stream acts on nothing a browser sends, so this is room to spare; without
// it a frame declaring 2^63 bytes held its connection for good.
inline constexpr std::uint64_t ws_client_message_limit = 64 * 1024;

// Validates UTF-8 a byte at a time, across frame boundaries.
class Utf8Stream {
public:
    // False at the first byte that cannot continue valid UTF-8.
    bool feed(std::uint8_t byte);
    // True when no sequence is left open.
    bool complete() const { return needed_ == 0; }

private:
    int needed_ = 0;              // continuation bytes still expected
    std::uint8_t low_ = 0x80;     // the range of the next continuation byte
    std::uint8_t high_ = 0xBF;
};

class WsFrameReader {
public:
    // The three failures are the close codes of RFC 6455: ProtocolError
    // 1002, InvalidText 1007, TooBig 1009.
    enum class Outcome { NeedMore, Ping, Pong, Close, ProtocolError, InvalidText, TooBig };

    // Consumes bytes from `data` (advancing it) until one frame that needs an
    // answer or ends the stream has been read, or the bytes run out. After
    // Ping, Pong and Close, control_payload() holds the frame's payload.
    // After a failure the reader must not be fed again.
    Outcome feed(std::string_view& data);
    const std::string& control_payload() const { return control_payload_; }

private:
    // Checks a complete header and takes its frame on; NeedMore when it is
    // sound.
    Outcome start_frame();

    enum class Stage { Header, Payload };
    Stage stage_ = Stage::Header;
    std::string header_;           // bytes of the header read so far
    std::uint8_t opcode_ = 0;
    bool final_ = false;           // FIN of the current frame
    std::uint64_t remaining_ = 0;  // payload bytes still to consume
    std::uint8_t mask_[4] = {};
    std::uint64_t offset_ = 0;     // position in the payload, for unmasking
    std::string control_payload_;
    // The data message in progress, from its first frame to its final one.
    bool in_message_ = false;
    bool text_message_ = false;
    std::uint64_t message_bytes_ = 0;
    Utf8Stream utf8_;
};

// The close code that fails the connection for a failed outcome.
std::uint16_t ws_close_code(WsFrameReader::Outcome failure);

}  // namespace vyr
