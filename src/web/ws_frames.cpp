#include "web/ws_frames.h"

namespace vyr {

void append_ws_header(std::string& out, std::uint8_t opcode, std::size_t payload_size) {
    out += static_cast<char>(0x80 | opcode);
    const auto n = payload_size;
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
    }
}

void append_ws_frame(std::string& out, std::uint8_t opcode, std::string_view payload) {
    append_ws_header(out, opcode, payload.size());
    out.append(payload);
}

WsFrameReader::Outcome WsFrameReader::feed(std::string_view& data) {
    while (!data.empty()) {
        if (stage_ == Stage::Header) {
            header_ += data.front();
            data.remove_prefix(1);
            if (header_.size() < 2) continue;
            const auto b0 = static_cast<std::uint8_t>(header_[0]);
            const auto b1 = static_cast<std::uint8_t>(header_[1]);
            const std::uint8_t len7 = b1 & 0x7F;
            const std::size_t needed = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
            if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) return Outcome::ProtocolError;  // RSV bits, unmasked
            if (header_.size() < needed) continue;
            opcode_ = b0 & 0x0F;
            std::uint64_t len = len7;
            if (len7 == 126) len = (std::uint64_t(std::uint8_t(header_[2])) << 8) | std::uint8_t(header_[3]);
            if (len7 == 127) {
                len = 0;
                for (int i = 2; i < 10; ++i) len = (len << 8) | std::uint8_t(header_[i]);
            }
            const bool control = (opcode_ & 0x08) != 0;
            if (control && (len > 125 || (b0 & 0x80) == 0)) return Outcome::ProtocolError;
            for (int i = 0; i < 4; ++i) mask_[i] = static_cast<std::uint8_t>(header_[needed - 4 + i]);
            header_.clear();
            remaining_ = len;
            offset_ = 0;
            control_payload_.clear();
            stage_ = Stage::Payload;
        }
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size()));
        if (opcode_ & 0x08)
            for (std::size_t i = 0; i < take; ++i)
                control_payload_ += static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ mask_[(offset_ + i) % 4]);
        data.remove_prefix(take);
        remaining_ -= take;
        offset_ += take;
        if (remaining_ > 0) return Outcome::NeedMore;
        stage_ = Stage::Header;
        if (opcode_ == 0x8) return Outcome::Close;
        if (opcode_ == 0x9) return Outcome::Ping;
        // Text, binary, continuation and pong frames are discarded.
    }
    // A frame without payload may end exactly at the end of the data.
    return Outcome::NeedMore;
}

}  // namespace vyr
