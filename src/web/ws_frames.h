#pragma once
// The WebSocket framing of the event stream after the opening handshake
// (RFC 6455, server side, no extensions). The server writes unmasked text
// frames, several per socket write when the stream is busy; what the browser
// sends is only parsed far enough to answer pings and notice a close, and
// data payloads are skipped without being buffered.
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

class WsFrameReader {
public:
    enum class Outcome { NeedMore, Ping, Close, ProtocolError };

    // Consumes bytes from `data` (advancing it) until one frame that needs an
    // answer or ends the stream has been read, or the bytes run out. After
    // Ping, ping_payload() holds the payload to echo in the pong.
    Outcome feed(std::string_view& data);
    const std::string& ping_payload() const { return control_payload_; }

private:
    enum class Stage { Header, Payload };
    Stage stage_ = Stage::Header;
    std::string header_;           // bytes of the header read so far
    std::uint8_t opcode_ = 0;
    std::uint64_t remaining_ = 0;  // payload bytes still to consume
    std::uint8_t mask_[4] = {};
    std::uint64_t offset_ = 0;     // position in the payload, for unmasking
    std::string control_payload_;
};

}  // namespace vyr
