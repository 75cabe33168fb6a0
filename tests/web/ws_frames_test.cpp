/*
 * Exercises WebSocket framing both ways: frames the server writes are compared byte for byte, and
 * frames built here as a browser sends them go through WsFrameReader. feed takes its view by
 * reference and moves it past what it has consumed, so the tests call it again until the view is
 * empty or an outcome ends the case. A half-read header, message or character has to survive in
 * the reader between calls, so each run starts with a new one.
 */
#include "web/ws_frames.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

using Outcome = WsFrameReader::Outcome;

// A frame as a browser sends it: masked with the key 1 2 3 4.
std::string client_frame(std::uint8_t first_byte, const std::string& payload, bool masked = true) {
    std::string f;
    f += static_cast<char>(first_byte);
    const std::uint8_t mask_bit = masked ? 0x80 : 0;
    // Lengths up to 125 fit beside the mask bit; 126 there announces a 16-bit length and 127 a
    // 64-bit one, high byte first. A masked payload of 40000 bytes thus has FE 9C 40 after its
    // first byte.
    if (payload.size() < 126) {
        f += static_cast<char>(mask_bit | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        f += static_cast<char>(mask_bit | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    } else {
        f += static_cast<char>(mask_bit | 127);
        for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((payload.size() >> s) & 0xFF);
    }
    const char key[4] = {1, 2, 3, 4};
    if (masked) f.append(key, 4);
    // The key repeats every four bytes: 'h' (0x68) at index 0 goes out as 0x69.
    for (std::size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

TEST(WsFramesTest, TextFramesUseTheShortestLength) {
    struct Case {
        std::size_t size;
        std::string header;
    };
    // The sizes sit on both sides of each change of length form. Headers with a zero byte are
    // given an explicit length, since a plain literal would end at that byte.
    const Case cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7D"},
        {126, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, "\x81\x7E\xFF\xFF"},
        {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        std::string out;
        append_ws_text(out, std::string(c.size, 'x'));
        EXPECT_EQ(out.size(), c.header.size() + c.size) << c.size;
        EXPECT_EQ(out.substr(0, c.header.size()), c.header) << c.size;
    }
}

TEST(WsFramesTest, ReaderSkipsDataReportsControlFramesAndStopsAtClose) {
    const std::string stream = client_frame(0x81, "hello") + client_frame(0x82, std::string(60000, 'b')) +
                               client_frame(0x01, "frag") + client_frame(0x80, "ment") + client_frame(0x8A, "pong") +
                               client_frame(0x89, "are you there") + client_frame(0x88, "\x03\xE8");
    // Fed whole and fed one byte at a time, the outcome is the same.
    for (std::size_t step : {stream.size(), std::size_t(1), std::size_t(7)}) {
        WsFrameReader reader;
        std::vector<Outcome> outcomes;
        std::vector<std::string> payloads;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            std::string_view chunk(stream.data() + at, std::min(step, stream.size() - at));
            // One chunk can hold several frames, so what is left of it goes back in after each
            // outcome; with a step of 1, even a header arrives in pieces.
            while (!chunk.empty()) {
                const auto o = reader.feed(chunk);
                if (o == Outcome::NeedMore) continue;
                outcomes.push_back(o);
                payloads.push_back(reader.control_payload());
            }
        }
        EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Pong, Outcome::Ping, Outcome::Close})) << step;
        EXPECT_EQ(payloads, (std::vector<std::string>{"pong", "are you there", "\x03\xE8"})) << step;
    }
}

// A frame header that declares `length` bytes without sending them.
std::string declared_header(std::uint8_t first_byte, std::uint64_t length) {
    std::string f;
    f += static_cast<char>(first_byte);
    f += static_cast<char>(0x80 | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((length >> s) & 0xFF);
    // The masking key completes the header, so the reader has all it needs to refuse the length
    // before any payload arrives.
    return f + std::string("\x01\x02\x03\x04", 4);
}

TEST(WsFramesTest, BrokenOrOversizedMessagesFailTheConnection) {
    struct Case {
        const char* what;
        std::string stream;
        Outcome outcome;
    };
    // In the first byte 0x80 marks a message's last frame, 0x40 is RSV1 and the low four bits are
    // the opcode, so 0x09 is a ping that claims more fragments. The two fragments of 40000 and
    // 30000 bytes are too big only as a sum. ED A0 80 encodes the surrogate U+D800, C0 AF spells
    // '/' in two bytes, and E2 82 is wrong only because the message ends there.
    const Case cases[] = {
        {"unmasked", client_frame(0x81, "x", false), Outcome::ProtocolError},
        {"RSV1 without an extension", client_frame(0xC1, "x"), Outcome::ProtocolError},
        {"control payload over 125", client_frame(0x89, std::string(126, 'p')), Outcome::ProtocolError},
        {"fragmented control frame", client_frame(0x09, "x"), Outcome::ProtocolError},
        {"reserved data opcode", client_frame(0x83, ""), Outcome::ProtocolError},
        {"reserved control opcode", client_frame(0x8B, ""), Outcome::ProtocolError},
        {"continuation with no message", client_frame(0x80, "x"), Outcome::ProtocolError},
        {"new message inside a fragmented one", client_frame(0x01, "a") + client_frame(0x81, "b"),
         Outcome::ProtocolError},
        {"length with the top bit set", declared_header(0x82, 1ull << 63), Outcome::ProtocolError},
        {"frame declaring 2^63-1 bytes", declared_header(0x82, (1ull << 63) - 1), Outcome::TooBig},
        {"one frame past the limit", declared_header(0x81, ws_client_message_limit + 1), Outcome::TooBig},
        {"fragments past the limit", client_frame(0x02, std::string(40000, 'b')) + client_frame(0x80, std::string(30000, 'b')),
         Outcome::TooBig},
        {"invalid byte in text", client_frame(0x81, "ok\xFF"), Outcome::InvalidText},
        {"surrogate in text", client_frame(0x81, "\xED\xA0\x80"), Outcome::InvalidText},
        {"overlong form in text", client_frame(0x81, "\xC0\xAF"), Outcome::InvalidText},
        {"text ends inside a character", client_frame(0x81, "\xE2\x82"), Outcome::InvalidText},
        {"fragmented text ends inside a character", client_frame(0x01, "a") + client_frame(0x80, "\xF0\x9F"),
         Outcome::InvalidText},
    };
    for (const auto& c : cases) {
        WsFrameReader reader;
        std::string_view data(c.stream);
        // A stream the reader accepts to its end leaves this at NeedMore, which no case expects.
        auto outcome = Outcome::NeedMore;
        while (!data.empty() && outcome == Outcome::NeedMore) outcome = reader.feed(data);
        EXPECT_EQ(outcome, c.outcome) << c.what;
    }
    EXPECT_EQ(ws_close_code(Outcome::ProtocolError), 1002);
    EXPECT_EQ(ws_close_code(Outcome::InvalidText), 1007);
    EXPECT_EQ(ws_close_code(Outcome::TooBig), 1009);
}

TEST(WsFramesTest, SoundMessagesUpToTheLimitPassAcrossFragmentsAndReads) {
    // A character split between two frames, a ping between the fragments,
    // then a message exactly at the limit and binary bytes that are not text.
    const std::string stream = client_frame(0x01, "caf\xC3") + client_frame(0x89, "p") + client_frame(0x00, "\xA9 \xF0\x9F") +
                               client_frame(0x80, "\x93\xBB") + client_frame(0x81, std::string(ws_client_message_limit, 'm')) +
                               client_frame(0x82, "\xFF\xFE") + client_frame(0x88, "");
    for (std::size_t step : {stream.size(), std::size_t(1), std::size_t(5)}) {
        WsFrameReader reader;
        std::vector<Outcome> outcomes;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            std::string_view chunk(stream.data() + at, std::min(step, stream.size() - at));
            while (!chunk.empty()) {
                const auto o = reader.feed(chunk);
                if (o != Outcome::NeedMore) outcomes.push_back(o);
            }
        }
        // Any false alarm would add an entry here. C3 before the ping and A9 after it make one
        // character, so the ping must not disturb the text check. The size count must start afresh
        // with each message, or the one exactly at the limit would be too big.
        EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Ping, Outcome::Close})) << step;
    }
}

TEST(WsFramesTest, CloseFrameCarriesItsCode) {
    std::string out;
    append_ws_close(out, 1009);
    // 1009 is 0x03F1, sent high byte first.
    EXPECT_EQ(out, std::string("\x88\x02\x03\xF1", 4));
}

TEST(WsFramesTest, ABrowsersCloseIsAnsweredWithItsCode) {
    // The test above pins these bytes, so the cases below check only which code is chosen.
    const auto close_of = [](int code) {
        std::string out;
        append_ws_close(out, static_cast<std::uint16_t>(code));
        return out;
    };
    struct Case {
        const char* what;
        std::string payload;
        std::string reply;
    };
    // The code is the first two bytes, high byte first: 0F A0 is 4000 and is echoed, while 03 EE
    // (1006), 03 E7 (999) and 07 D0 (2000) are answered with 1002. A reason is never sent back,
    // but a malformed one turns even a valid 1000 into 1007. An empty payload gets an empty close
    // frame.
    const Case cases[] = {
        {"no code", "", std::string("\x88\x00", 2)},
        {"normal closure", std::string("\x03\xE8", 2), close_of(1000)},
        {"going away, with a reason", std::string("\x03\xE9") + "tab closed", close_of(1001)},
        {"an application's code", std::string("\x0F\xA0", 2), close_of(4000)},
        {"a code only reported locally", std::string("\x03\xEE", 2), close_of(1002)},
        {"a code below the defined ones", std::string("\x03\xE7", 2), close_of(1002)},
        {"an unassigned code", std::string("\x07\xD0", 2), close_of(1002)},
        {"half a code", std::string("\x03", 1), close_of(1002)},
        {"a reason that is not UTF-8", std::string("\x03\xE8") + "\xC3\x28", close_of(1007)},
        {"a reason cut inside a character", std::string("\x03\xE8") + "\xE2\x82", close_of(1007)},
    };
    for (const auto& c : cases) EXPECT_EQ(ws_close_reply(c.payload), c.reply) << c.what;
}

}  // namespace
}  // namespace vyr
