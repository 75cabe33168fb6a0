#include "web/connection_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/taking_client.h"

namespace vyr {
namespace {

TEST(ConnectionSlotsTest, CapsLeaveTheStationAReserveOfDescriptors) {
    struct Case {
        std::uint64_t limit;
        std::size_t connections;
        std::size_t websockets;
        std::size_t opening;
    };
    const Case cases[] = {
        {64, 4, 2, 2},            // less than the reserve: a floor of four
        {256, 192, 96, 16},       // reserve of 64
        {1024, 768, 384, 16},     // the usual soft limit: a quarter kept back
        {65536, 4096, 1024, 16},  // the ceilings
        {UINT64_MAX, 4096, 1024, 16},
    };
    for (const auto& c : cases) {
        const auto caps = caps_for_descriptor_limit(c.limit);
        EXPECT_EQ(caps.connections, c.connections) << c.limit;
        EXPECT_EQ(caps.websockets, c.websockets) << c.limit;
        EXPECT_EQ(caps.opening, c.opening) << c.limit;
    }
}

TEST(ConnectionSlotsTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{3, 1, 1});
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
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{4, 2, 2});
    auto a = slots->admit(), b = slots->admit(), c = slots->admit();
    std::vector<char> evicted;
    EXPECT_TRUE(slots->become_websocket(*a, [&] { evicted.push_back('a'); }));
    EXPECT_TRUE(slots->become_websocket(*b, [&] { evicted.push_back('b'); }));
    // Both read what they are sent: the third is refused.
    slots->stream_answered(*a);
    slots->stream_answered(*b);
    EXPECT_FALSE(slots->become_websocket(*c, [&] { evicted.push_back('c'); }));
    a.reset();
    EXPECT_TRUE(slots->become_websocket(*c, [&] { evicted.push_back('c'); }));
    EXPECT_TRUE(evicted.empty());
}

// The cap of event streams cannot be held by browsers that stopped reading:
// a new stream takes the place of the one silent longest, never of one
// that answers.
TEST(ConnectionSlotsTest, AtTheStreamCapTheStreamSilentLongestGivesWay) {
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{8, 3, 3});
    std::vector<ConnectionSlots::SlotPtr> held;
    std::vector<char> evicted;
    const auto stream = [&](char name) {
        held.push_back(slots->admit());
        return slots->become_websocket(*held.back(), [&evicted, name] { evicted.push_back(name); });
    };
    ASSERT_TRUE(stream('a') && stream('b') && stream('c'));
    auto& a = *held[0];
    auto& c = *held[2];
    slots->stream_answered(a);  // reads
    slots->stream_answered(c);
    slots->stream_silent(c);    // its next ping is unanswered; b has answered none
    slots->stream_silent(a);
    slots->stream_answered(a);  // and a answers its next ping

    EXPECT_TRUE(stream('d'));
    EXPECT_EQ(evicted, std::vector<char>{'b'});
    EXPECT_TRUE(stream('e'));
    EXPECT_EQ(evicted, (std::vector<char>{'b', 'c'}));
    // d and e have not answered yet, so d gives way next, then e.
    EXPECT_TRUE(stream('f'));
    EXPECT_EQ(evicted, (std::vector<char>{'b', 'c', 'd'}));
    slots->stream_answered(*held[4]);
    slots->stream_answered(*held[5]);
    // Every stream answers: a new one is refused.
    EXPECT_FALSE(stream('g'));
    EXPECT_EQ(evicted.size(), 3u);

    // Those told to give way hold no place while they close; when they are
    // gone, every count is back.
    held[1].reset();
    held[2].reset();
    held[3].reset();
    EXPECT_FALSE(stream('h'));
    held[0].reset();
    EXPECT_TRUE(stream('i'));
}

// Streams whose snapshot is not yet written each hold it: only a few may
// be opening at once, and a new one takes the place of the one opening
// longest, even below the cap of streams.
TEST(ConnectionSlotsTest, FewStreamsOpenAtOnceAndTheOneOpeningLongestGivesWay) {
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{8, 6, 2});
    std::vector<ConnectionSlots::SlotPtr> held;
    std::vector<char> evicted;
    const auto stream = [&](char name) {
        held.push_back(slots->admit());
        return slots->become_websocket(*held.back(), [&evicted, name] { evicted.push_back(name); });
    };
    ASSERT_TRUE(stream('a') && stream('b'));
    EXPECT_TRUE(stream('c'));
    EXPECT_EQ(evicted, std::vector<char>{'a'});
    // Written whole, b no longer counts as opening.
    slots->stream_opened(*held[1]);
    EXPECT_TRUE(stream('d'));
    EXPECT_EQ(evicted, std::vector<char>{'a'});
    EXPECT_TRUE(stream('e'));
    EXPECT_EQ(evicted, (std::vector<char>{'a', 'c'}));
}

// A stream whose browser is taking what it is sent (reading its snapshot on
// a slow link, or behind on its pings while it reads) never gives way to a
// new one, at either cap, and one only starting to move gives way only when
// none in line is still: the next in line goes instead. When every one in
// line is taking, the new stream is refused.
TEST(ConnectionSlotsTest, AStreamWhoseBrowserIsTakingNeverGivesWay) {
    for (const bool opening_cap : {true, false}) {
        const auto caps = opening_cap ? ConnectionCaps{8, 6, 3} : ConnectionCaps{8, 3, 3};
        auto slots = std::make_shared<ConnectionSlots>(caps);
        std::vector<ConnectionSlots::SlotPtr> held;
        std::vector<char> evicted;
        auto reading = std::make_shared<ClientActivity>();
        auto arriving = std::make_shared<ClientActivity>();
        const auto stream = [&](char name, std::shared_ptr<const ClientActivity> activity = nullptr) {
            held.push_back(slots->admit());
            const bool became = slots->become_websocket(*held.back(), [&evicted, name] { evicted.push_back(name); },
                                                        std::move(activity));
            // At the stream cap, only silence counts.
            if (became && !opening_cap) slots->stream_opened(*held.back());
            return became;
        };
        const auto moving = [&] {
            test::keep_taking(*reading);
            arriving->moved();
        };
        const char* which = opening_cap ? "opening" : "silent";
        ASSERT_TRUE(stream('a', reading) && stream('b') && stream('c', arriving)) << which;
        moving();
        EXPECT_TRUE(stream('d')) << which;
        EXPECT_EQ(evicted, std::vector<char>{'b'}) << which << ": a is first in line, but taking";
        moving();
        EXPECT_TRUE(stream('e', reading)) << which;
        EXPECT_EQ(evicted, (std::vector<char>{'b', 'd'})) << which << ": c is only starting, d is still";
        moving();
        EXPECT_TRUE(stream('f', reading)) << which;
        EXPECT_EQ(evicted, (std::vector<char>{'b', 'd', 'c'})) << which;
        moving();
        EXPECT_FALSE(stream('g')) << which << ": every one in line is taking";
        EXPECT_EQ(evicted.size(), 3u) << which;
    }
}

// Which stream gives way when one must, by what each in line has shown and
// where it stands. Until its first step a browser on a slow link is
// unproven, like a stream that never reads: only its place in line keeps it.
TEST(ConnectionSlotsTest, WhoGivesWayGoesByWhatEachHasShownAndWhereItStands) {
    using namespace std::chrono_literals;
    enum Kind {
        still,     // had its chance and took nothing
        starting,  // just arrived
        unproven,  // arrived a second ago, nothing since
        taking,
        answered,  // answered a ping (its last move), and was sent the next
    };
    struct Case {
        const char* what;
        bool opening_cap;        // else the cap of streams; either holds four
        std::vector<Kind> line;  // longest in line first
        int gives_way;           // its place in line; -1: none, the new stream is refused
    };
    const Case cases[] = {
        {"the still first, wherever it stands", true, {unproven, starting, still, unproven}, 2},
        {"then the newest unproven after the first half of the cap", true, {unproven, unproven, unproven, unproven}, 3},
        {"those after the first half go before one only starting", true, {unproven, unproven, unproven, starting}, 2},
        {"then the first only starting", true, {unproven, starting, unproven, starting}, 1},
        {"then the newest of the first half", true, {unproven, taking, unproven, taking}, 2},
        {"never one taking: the new stream is refused", true, {taking, taking, taking, taking}, -1},
        {"the same order at the cap of streams", false, {unproven, unproven, starting, unproven}, 3},
        // Between pings a browser that reads moves only when its socket fills.
        {"one that answered goes last behind one that has shown nothing", false, {taking, unproven, taking, answered},
         1},
        {"and in its place among the still ahead of them", false, {answered, unproven, starting, still}, 0},
    };
    for (const auto& c : cases) {
        auto slots = std::make_shared<ConnectionSlots>(c.opening_cap ? ConnectionCaps{16, 16, 4}
                                                                     : ConnectionCaps{16, 4, 16});
        std::vector<ConnectionSlots::SlotPtr> held;
        std::vector<int> gave_way;
        const auto join = [&](std::shared_ptr<ClientActivity> activity) {
            const int place = static_cast<int>(held.size());
            held.push_back(slots->admit());
            return slots->become_websocket(*held.back(), [&gave_way, place] { gave_way.push_back(place); },
                                           std::move(activity));
        };
        for (const Kind kind : c.line) {
            auto activity = std::make_shared<ClientActivity>();
            const auto now = ClientActivity::Clock::now();
            if (kind == still) activity->moved(now - 11s);
            if (kind == starting) activity->moved(now);
            if (kind == unproven) activity->moved(now - 1s);
            if (kind == taking) test::keep_taking(*activity);
            if (kind == answered) activity->moved(now - 25s);
            ASSERT_TRUE(join(activity)) << c.what;
            if (!c.opening_cap) slots->stream_opened(*held.back());
            if (kind == answered) {
                slots->stream_answered(*held.back());
                slots->stream_silent(*held.back());
            }
        }
        EXPECT_EQ(join(std::make_shared<ClientActivity>()), c.gives_way >= 0) << c.what;
        EXPECT_EQ(gave_way, c.gives_way >= 0 ? std::vector<int>{c.gives_way} : std::vector<int>{}) << c.what;
    }
}

TEST(ConnectionSlotsTest, RefusalsInFlightAreBounded) {
    auto slots = std::make_shared<ConnectionSlots>(ConnectionCaps{1, 1, 1});
    int begun = 0;
    while (begun < 1000 && slots->begin_refusal()) ++begun;
    EXPECT_LT(begun, 1000);
    slots->end_refusal();
    EXPECT_TRUE(slots->begin_refusal());
}

}  // namespace
}  // namespace vyr
