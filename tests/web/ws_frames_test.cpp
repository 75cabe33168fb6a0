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
    for (std::size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

TEST(WsFramesTest, TextFramesUseTheShortestLength) {
    struct Case {
        std::size_t size;
        std::string header;
    };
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

TEST(WsFramesTest, ReaderSkipsDataAnswersPingsAndStopsAtClose) {
    const std::string stream = client_frame(0x81, "hello") + client_frame(0x82, std::string(70000, 'b')) +
                               client_frame(0x01, "frag") + client_frame(0x80, "ment") + client_frame(0x8A, "pong") +
                               client_frame(0x89, "are you there") + client_frame(0x88, "\x03\xE8");
    // Fed whole and fed one byte at a time, the outcome is the same.
    for (std::size_t step : {stream.size(), std::size_t(1), std::size_t(7)}) {
        WsFrameReader reader;
        std::vector<Outcome> outcomes;
        std::string ping;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            std::string_view chunk(stream.data() + at, std::min(step, stream.size() - at));
            while (!chunk.empty()) {
                const auto o = reader.feed(chunk);
                if (o == Outcome::Ping) ping = reader.ping_payload();
                if (o != Outcome::NeedMore) outcomes.push_back(o);
            }
        }
        EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Ping, Outcome::Close})) << step;
        EXPECT_EQ(ping, "are you there") << step;
    }
}

TEST(WsFramesTest, ProtocolErrors) {
    const std::string cases[] = {
        client_frame(0x81, "x", false),                  // a browser must mask
        client_frame(0xC1, "x"),                         // RSV1 without an extension
        client_frame(0x89, std::string(126, 'p')),       // control payload over 125
        client_frame(0x09, "x"),                         // fragmented control frame
    };
    for (const auto& frame : cases) {
        WsFrameReader reader;
        std::string_view data(frame);
        EXPECT_EQ(reader.feed(data), Outcome::ProtocolError);
    }
}

}  // namespace
}  // namespace vyr
