#include "web/connection_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyr {
namespace {

TEST(ConnectionSlotsTest, CapsLeaveTheStationAReserveOfDescriptors) {
    struct Case {
        std::uint64_t limit;
        std::size_t connections;
        std::size_t websockets;
    };
    const Case cases[] = {
        {64, 4, 2},           // less than the reserve: a floor of four
        {256, 192, 96},       // reserve of 64
        {1024, 768, 384},     // the usual soft limit: a quarter kept back
        {65536, 4096, 1024},  // the ceilings
        {UINT64_MAX, 4096, 1024},
    };
    for (const auto& c : cases) {
        const auto caps = caps_for_descriptor_limit(c.limit);
        EXPECT_EQ(caps.connections, c.connections) << c.limit;
        EXPECT_EQ(caps.websockets, c.websockets) << c.limit;
    }
}

TEST(ConnectionSlotsTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{3, 1});
    std::vector<int> evicted;
    auto first = slots->admit();
    auto second = slots->admit();
    auto third = slots->admit();
    ASSERT_TRUE(first && second && third);
    // Nobody waits for a request: the fourth is refused.
    EXPECT_FALSE(slots->admit());

    slots->wait_for_request(*second, [&] { evicted.push_back(2); });
    slots->wait_for_request(*third, [&] { evicted.push_back(3); });
    auto fourth = slots->admit();
    ASSERT_TRUE(fourth);
    EXPECT_EQ(evicted, std::vector<int>{2});
    // The evicted one still answers the request it may have received, then
    // closes; until it is gone it holds its descriptor, but not a place.
    EXPECT_FALSE(slots->request_arrived(*second));
    EXPECT_EQ(slots->open_count(), 4u);
    second.reset();
    EXPECT_EQ(slots->open_count(), 3u);

    // A request that arrives takes the connection off the waiting list.
    EXPECT_TRUE(slots->request_arrived(*third));
    EXPECT_FALSE(slots->admit());
    EXPECT_EQ(evicted, std::vector<int>{2});

    // A closed connection frees its place, waiting or not.
    slots->wait_for_request(*first, [&] { evicted.push_back(1); });
    first.reset();
    auto fifth = slots->admit();
    EXPECT_TRUE(fifth);
    EXPECT_EQ(evicted, std::vector<int>{2});
}

TEST(ConnectionSlotsTest, EventStreamsHaveACapOfTheirOwn) {
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{4, 2});
    auto a = slots->admit(), b = slots->admit(), c = slots->admit();
    EXPECT_TRUE(slots->become_websocket(*a));
    EXPECT_TRUE(slots->become_websocket(*b));
    EXPECT_FALSE(slots->become_websocket(*c));
    a.reset();
    EXPECT_TRUE(slots->become_websocket(*c));
}

TEST(ConnectionSlotsTest, RefusalsInFlightAreBounded) {
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{1, 1});
    int begun = 0;
    while (begun < 1000 && slots->begin_refusal()) ++begun;
    EXPECT_LT(begun, 1000);
    slots->end_refusal();
    EXPECT_TRUE(slots->begin_refusal());
}

}  // namespace
}  // namespace vyr
