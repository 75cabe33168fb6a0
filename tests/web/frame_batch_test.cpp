#include "web/frame_batch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "web/ws_frames.h"

namespace vyr {
namespace {

std::string joined(const std::vector<boost::asio::const_buffer>& buffers) {
    std::string out;
    for (const auto& b : buffers) out.append(static_cast<const char*>(b.data()), b.size());
    return out;
}

// Texts of the three header sizes, a pong and an empty text, gathered; from
// every point a partial write can stop at, what is left must be the rest of
// the frames written one after another.
TEST(FrameBatchTest, UnsentBytesAreTheRestOfTheFramesInOrder) {
    const std::vector<std::string> texts = {"short", std::string(126, 'm'), "", std::string(70000, 'L')};
    std::string pong;
    append_ws_frame(pong, 0xA, "ping-payload");

    FrameBatch batch;
    std::string expected;
    auto shared = std::make_shared<const std::string>(texts[0]);
    batch.add_text(shared);
    append_ws_text(expected, texts[0]);
    batch.add_frame(pong);
    expected += pong;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        batch.add_text(texts[i]);
        append_ws_text(expected, texts[i]);
    }
    // A message of shared parts (a snapshot around the kept events) is one
    // frame whose header counts every part.
    const auto parts = std::make_shared<const std::vector<FrameBatch::Text>>(std::vector<FrameBatch::Text>{
        std::make_shared<const std::string>("{\"events\":["), shared, std::make_shared<const std::string>(200, 'p'),
        std::make_shared<const std::string>("]}")});
    batch.add_text(parts);
    append_ws_text(expected, "{\"events\":[" + texts[0] + std::string(200, 'p') + "]}");
    batch.add_text(std::make_shared<const std::vector<FrameBatch::Text>>());
    append_ws_text(expected, "");
    ASSERT_EQ(batch.bytes(), expected.size());
    EXPECT_EQ(joined(batch.unsent()), expected);
    // The shared text is sent from where it lies, not from a copy.
    EXPECT_EQ(batch.unsent()[1].data(), shared->data());
    const auto buffers = batch.unsent();
    EXPECT_EQ(std::count_if(buffers.begin(), buffers.end(), [&](const auto& b) { return b.data() == shared->data(); }), 2);

    for (const std::size_t at : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{8},
                                 std::size_t{8} + pong.size(), expected.size() - 1}) {
        FrameBatch partial = batch;
        partial.mark_sent(at);
        EXPECT_EQ(joined(partial.unsent()), expected.substr(at)) << at;
        EXPECT_FALSE(partial.all_sent());
    }
    batch.mark_sent(expected.size());
    EXPECT_TRUE(batch.all_sent());
    EXPECT_TRUE(batch.unsent().empty());
    batch.clear();
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.bytes(), 0u);
}

}  // namespace
}  // namespace vyr
