/*
 * Builds the server's unmasked frames and parses the browser's masked ones with a state machine
 * that can stop at any byte and go on with the next read. WsFrameReader::feed() collects a header,
 * has start_frame() check it and set up the payload state, then unmasks the payload: control bytes
 * are kept, text bytes pass through Utf8Stream, binary ones are skipped. It returns early on a
 * control frame or a failure, leaving the bytes behind it in `data`. ws_close_reply() and
 * ws_close_code() choose the code for a close.
 */
#include "web/ws_frames.h"

namespace vyr {

void append_ws_header(std::string& out, std::uint8_t opcode, std::size_t payload_size) {
    out += static_cast<char>(0x80 | opcode);
    const auto n = payload_size;
    // The length takes the shortest of three forms: 5 is one byte; 300 is 126, 0x01, 0x2C; from
    // 65536 on it is 127 and eight bytes, high byte first. The mask bit, the top bit of the first
    // length byte, stays 0.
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

void append_ws_close(std::string& out, std::uint16_t code) {
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    append_ws_frame(out, 0x8, std::string_view(payload, 2));
}

std::string ws_close_reply(std::string_view close_payload) {
    std::string out;
    if (close_payload.empty()) {
        append_ws_frame(out, 0x8, {});
        return out;
    }
    // A single byte cannot hold the two-byte code, so it is answered as a protocol error.
    if (close_payload.size() < 2) {
        append_ws_close(out, 1002);
        return out;
    }
    // The bytes go through uint8_t because char may be signed: 0x03 0xE8 must give 1000, and a
    // sign-extended 0xE8 would overwrite the high byte.
    const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(close_payload[0]) << 8) |
                                                 static_cast<std::uint8_t>(close_payload[1]));
    // The codes an endpoint may send: the defined ones (1004 to 1006 and
    // 1015 are reserved or only reported locally) and those for libraries
    // and applications.
    const bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                          (code >= 3000 && code <= 4999);
    Utf8Stream reason;
    bool text = true;
    // Once a byte fails, `text &&` keeps the rest from being fed, so a later valid byte cannot
    // undo the verdict.
    for (const char c : close_payload.substr(2)) text = text && reason.feed(static_cast<std::uint8_t>(c));
    // A code that may not be sent outweighs a bad reason. complete() also catches a reason that
    // breaks off inside a character.
    append_ws_close(out, !sendable ? 1002 : !(text && reason.complete()) ? 1007 : code);
    return out;
}

// Between characters a byte is ASCII or a lead; inside one it must lie in low_ to high_. For E2 82
// AC the lead sets needed_ to 2, 82 and AC bring it to 0, and the character is complete.
bool Utf8Stream::feed(std::uint8_t byte) {
    if (needed_ > 0) {
        if (byte < low_ || byte > high_) return false;
        // Only the second byte has a special range; those after it take the full 80 to BF.
        low_ = 0x80;
        high_ = 0xBF;
        --needed_;
        return true;
    }
    if (byte < 0x80) return true;
    // The first byte fixes the length and the range of the second byte,
    // which rules out overlong forms, surrogates and values past U+10FFFF.
    struct Lead {
        std::uint8_t first, last;
        int needed;
        std::uint8_t low, high;
    };
    // E0 starts at A0 because lower second bytes would be overlong, ED ends at 9F before the
    // surrogates, and F4 ends at 8F, which is U+10FFFF.
    static constexpr Lead leads[] = {
        {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
        {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
        {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
    };
    for (const auto& lead : leads)
        if (byte >= lead.first && byte <= lead.last) {
            needed_ = lead.needed;
            low_ = lead.low;
            high_ = lead.high;
            return true;
        }
    // Left over are 80 to C1 and F5 to FF, which can start no character.
    return false;
}

std::uint16_t ws_close_code(WsFrameReader::Outcome failure) {
    switch (failure) {
        case WsFrameReader::Outcome::InvalidText: return 1007;
        case WsFrameReader::Outcome::TooBig: return 1009;
        default: return 1002;
    }
}

// Runs once header_ holds the whole header, mask included. Control frames leave the message fields
// alone, so a ping between two fragments does not disturb the message or its UTF-8 state.
WsFrameReader::Outcome WsFrameReader::start_frame() {
    const auto b0 = static_cast<std::uint8_t>(header_[0]);
    const auto b1 = static_cast<std::uint8_t>(header_[1]);
    const std::uint8_t len7 = b1 & 0x7F;
    std::uint64_t len = len7;
    if (len7 == 126) len = (std::uint64_t(std::uint8_t(header_[2])) << 8) | std::uint8_t(header_[3]);
    if (len7 == 127) {
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | std::uint8_t(header_[i]);
        if (len >> 63) return Outcome::ProtocolError;  // the top bit must be 0
    }
    opcode_ = b0 & 0x0F;
    final_ = (b0 & 0x80) != 0;
    const bool control = (opcode_ & 0x08) != 0;
    if (control) {
        if (opcode_ > 0xA || len > 125 || !final_) return Outcome::ProtocolError;
    } else {
        if (opcode_ > 0x2) return Outcome::ProtocolError;              // reserved data opcode
        // A continuation needs a message in progress, and a new text or binary frame needs that
        // there is none.
        if ((opcode_ == 0x0) != in_message_) return Outcome::ProtocolError;  // continuation out of place
        if (opcode_ != 0x0) {
            in_message_ = true;
            text_message_ = opcode_ == 0x1;
            message_bytes_ = 0;
            utf8_ = {};
        }
        // message_bytes_ never exceeds the limit, so the subtraction cannot wrap. After 60000
        // bytes 5536 are left, and a frame declaring 6000 fails here, before its payload is read.
        if (len > ws_client_message_limit - message_bytes_) return Outcome::TooBig;
        message_bytes_ += len;
    }
    // The mask is the last four bytes of the header, whichever length form came before it.
    const std::size_t mask_at = header_.size() - 4;
    for (int i = 0; i < 4; ++i) mask_[i] = static_cast<std::uint8_t>(header_[mask_at + i]);
    header_.clear();
    remaining_ = len;
    offset_ = 0;
    // The previous control payload is lost here, so it must be used before feed() goes on to
    // another frame.
    control_payload_.clear();
    stage_ = Stage::Payload;
    return Outcome::NeedMore;
}

WsFrameReader::Outcome WsFrameReader::feed(std::string_view& data) {
    while (!data.empty()) {
        if (stage_ == Stage::Header) {
            // One byte at a time, so a header may be split across reads and no payload byte ends
            // up in header_.
            header_ += data.front();
            data.remove_prefix(1);
            if (header_.size() < 2) continue;
            const auto b0 = static_cast<std::uint8_t>(header_[0]);
            const auto b1 = static_cast<std::uint8_t>(header_[1]);
            const std::uint8_t len7 = b1 & 0x7F;
            if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) return Outcome::ProtocolError;  // RSV bits, unmasked
            // With the mask this makes 6, 8 or 14 bytes.
            const std::size_t needed = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
            if (header_.size() < needed) continue;
            if (const auto failed = start_frame(); failed != Outcome::NeedMore) return failed;
        }
        // An empty payload gives 0 here, and the frame finishes in this same pass even when `data`
        // has run out.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size()));
        if (opcode_ & 0x08) {
            // offset_ carries the mask position across reads: after 5 payload bytes the next one
            // uses mask_[1].
            for (std::size_t i = 0; i < take; ++i)
                control_payload_ += static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ mask_[(offset_ + i) % 4]);
        } else if (text_message_) {
            for (std::size_t i = 0; i < take; ++i)
                if (!utf8_.feed(static_cast<std::uint8_t>(data[i]) ^ mask_[(offset_ + i) % 4]))
                    return Outcome::InvalidText;
        }
        data.remove_prefix(take);
        remaining_ -= take;
        offset_ += take;
        // Since `take` fell short of the payload, `data` is used up; the next call resumes in the
        // Payload stage.
        if (remaining_ > 0) return Outcome::NeedMore;
        stage_ = Stage::Header;
        if (opcode_ == 0x8) return Outcome::Close;
        if (opcode_ == 0x9) return Outcome::Ping;
        if (opcode_ == 0xA) return Outcome::Pong;
        if (!(opcode_ & 0x08) && final_) {
            in_message_ = false;
            // Tested at the final frame only, because a character may be split between two
            // fragments.
            if (text_message_ && !utf8_.complete()) return Outcome::InvalidText;
        }
        // Data frames are discarded.
    }
    // A frame without payload may end exactly at the end of the data.
    return Outcome::NeedMore;
}

}  // namespace vyr
