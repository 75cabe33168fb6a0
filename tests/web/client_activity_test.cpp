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
        // Until its first step a reader on a slow link shows nothing a
        // client that never reads does not: both have had no chance yet.
        {"the same, a while ago", {320ms, 315ms, 310ms}, State::Unproven},
        {"the same, 9 s ago", {9020ms, 9015ms, 9010ms}, State::Unproven},
        {"the same, 10.5 s ago: no pace is that slow", {10520ms, 10515ms, 10510ms}, State::Still},
        {"reading for 300 ms, a move every 100 ms", {300ms, 200ms, 100ms, 0ms}, State::Taking},
        {"the same, the last move 100 ms ago", {400ms, 300ms, 200ms, 100ms}, State::Taking},
        {"the same, stopped 300 ms ago", {600ms, 500ms, 400ms, 300ms}, State::Still},
        {"reading again after a pause: a new run", {900ms, 800ms, 700ms, 600ms, 100ms, 0ms}, State::Starting},
        {"a new run of one move, a second ago: its pace is to be shown again", {1900ms, 1800ms, 1700ms, 1600ms, 1000ms},
         State::Unproven},
        // A slow link opens its window again only once a good part of its
        // buffer is free: its steps come a second or more apart.
        {"its buffers filled as it arrived, no step since", {1010ms, 1000ms}, State::Unproven},
        {"then its first step: its pace", {1010ms, 1000ms, 0ms}, State::Taking},
        {"a step each second, between two steps", {2910ms, 2900ms, 1900ms, 900ms}, State::Taking},
        {"a step each second, the last 3.5 s ago", {5510ms, 5500ms, 4500ms, 3500ms}, State::Still},
        {"a step each three seconds, the last 4 s ago", {10010ms, 10000ms, 7000ms, 4000ms}, State::Taking},
        {"steps 8 s apart, the last 10.5 s ago: no pace is that slow", {26010ms, 26000ms, 18000ms, 10500ms},
         State::Still},
        {"a first pause longer than any pace: a new run", {11010ms, 11000ms, 0ms}, State::Starting},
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
