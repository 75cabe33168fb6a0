#include "web/client_activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using State = ClientActivity::State;

TEST(ClientActivityTest, TakingIsMovingForAWhileAndStillMoving) {
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> moves;  // before the look, oldest first
        State state;
    };
    const Case cases[] = {
        {"never moved", {}, State::Still},
        {"its system's buffers filling as it arrived", {20ms, 15ms, 10ms}, State::Starting},
        {"the same, a while ago", {320ms, 315ms, 310ms}, State::Still},
        {"reading for 300 ms, a move every 100 ms", {300ms, 200ms, 100ms, 0ms}, State::Taking},
        {"the same, the last move 100 ms ago", {400ms, 300ms, 200ms, 100ms}, State::Taking},
        {"the same, stopped 300 ms ago", {600ms, 500ms, 400ms, 300ms}, State::Still},
        {"reading again after a pause: a new run", {900ms, 800ms, 700ms, 600ms, 100ms, 0ms}, State::Starting},
    };
    for (const auto& c : cases) {
        ClientActivity activity;
        const auto now = ClientActivity::Clock::now();
        for (const auto ago : c.moves) activity.moved(now - ago);
        EXPECT_EQ(activity.state(now), c.state) << c.what;
    }
}

}  // namespace
}  // namespace vyr
