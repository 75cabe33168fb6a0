#include "web/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/counted_payload.h"
#include "support/taking_client.h"
#include "web/json_text.h"

namespace vyr {
namespace {

using Kind = HubSubscription::Item::Kind;

Json numbered(int n) { return Json{{"n", n}}; }

TEST(WebHubTest, EnvelopeTextIsCompactAndSorted) {
    WebHub hub;
    auto sub = hub.subscribe();
    hub.broadcast("session-retry", Json{{"tab", 1}, {"retry", 0}, {"max", 10}, {"text", "hi"}, {"t1_ms", 3000}});
    hub.broadcast("chat-bell", nullptr);
    auto first = sub->try_next({});
    ASSERT_TRUE(first && first->kind == Kind::Text);
    EXPECT_EQ(*first->text,
              R"({"event":"session-retry","payload":{"max":10,"retry":0,"t1_ms":3000,"tab":1,"text":"hi"}})");
    EXPECT_EQ(*sub->try_next({})->text, R"({"event":"chat-bell","payload":null})");
    EXPECT_FALSE(sub->try_next({}));
}

TEST(WebHubTest, ReplayKeepsTheLast400OldestFirstEvenWithoutSubscribers) {
    WebHub hub;
    for (int i = 1; i <= 450; ++i) hub.broadcast("unproto-frame", numbered(i));
    const auto replay = hub.replay_snapshot();
    ASSERT_EQ(replay.size(), 400u);
    EXPECT_EQ(*replay.front(), R"({"event":"unproto-frame","payload":{"n":51}})");
    EXPECT_EQ(*replay.back(), R"({"event":"unproto-frame","payload":{"n":450}})");
}

// The envelope is written around the payload's own text; whatever the
// payload holds, it must read exactly as the whole envelope serialised at once.
TEST(WebHubTest, EnvelopeTextEqualsTheWholeEnvelopeSerialised) {
    const std::vector<Json> payloads = {
        nullptr,
        Json::object(),
        Json::array({1, "two", 3.5, false}),
        Json{{"text", "quote \" and \\ and \n and \x01"}, {"a", Json{{"z", 1}, {"b", 2}}}},
        Json{{"text", "\xC3\xA9 and broken \xC3"}, {"events", Json::array()}},
        Json("just a string"),
    };
    for (const auto& payload : payloads) {
        WebHub hub;
        hub.broadcast("system-message", payload);
        const auto replay = hub.replay_snapshot();
        ASSERT_EQ(replay.size(), 1u);
        EXPECT_EQ(*replay[0], compact_sorted(Json{{"payload", payload}, {"event", "system-message"}}));
    }
}

TEST(WebHubTest, SubscriberSeesOnlyTextsSentAfterItSubscribed) {
    WebHub hub;
    hub.broadcast("a", numbered(1));
    auto sub = hub.subscribe();
    hub.broadcast("a", numbered(2));
    auto item = sub->try_next({});
    ASSERT_TRUE(item);
    EXPECT_EQ(*item->text, R"({"event":"a","payload":{"n":2}})");
    EXPECT_FALSE(sub->try_next({}));
}

TEST(WebHubTest, StalledSubscriberIsToldHowManyItMissedThenContinuesWithTheOldestKept) {
    WebHub hub;
    auto slow = hub.subscribe();
    auto fast = hub.subscribe();
    for (int i = 1; i <= 600; ++i) {
        hub.broadcast("e", numbered(i));
        auto item = fast->try_next({});  // the reading subscriber never loses one
        ASSERT_TRUE(item && item->kind == Kind::Text);
    }
    auto lag = slow->try_next({});
    ASSERT_TRUE(lag);
    EXPECT_EQ(lag->kind, Kind::Missed);
    EXPECT_EQ(lag->missed, 88u);
    auto next = slow->try_next({});
    ASSERT_TRUE(next && next->kind == Kind::Text);
    EXPECT_EQ(*next->text, R"({"event":"e","payload":{"n":89}})");
}

// An event whose text is about `size` bytes, numbered.
void broadcast_big(WebHub& hub, int n, std::size_t size) {
    hub.broadcast_text("unproto-frame", R"({"n":)" + std::to_string(n) + R"(,"text":")" + std::string(size, 'x') + "\"}");
}

int number_of(const std::string& text) { return Json::parse(text)["payload"]["n"].get<int>(); }

TEST(WebHubTest, ReplayOfBigEventsStaysWithinItsBytesAndKeepsTheNewest) {
    // One frame of control bytes from the air becomes about a megabyte of
    // event text; 400 of them used to be kept for every late viewer.
    WebHub hub;
    constexpr std::size_t big = 700 * 1024;
    for (int i = 1; i <= 60; ++i) broadcast_big(hub, i, big);
    auto replay = hub.replay_snapshot();
    std::size_t bytes = 0;
    for (const auto& t : replay) bytes += t->size();
    EXPECT_LE(bytes, WebHub::replay_byte_room);
    // As many of the newest as fit, oldest first, none missing in between.
    const auto fitting = static_cast<int>(WebHub::replay_byte_room / (big + 64));
    ASSERT_EQ(replay.size(), static_cast<std::size_t>(fitting));
    for (std::size_t i = 0; i < replay.size(); ++i) EXPECT_EQ(number_of(*replay[i]), 61 - fitting + static_cast<int>(i));

    // A text larger than the whole replay is never kept, and does not push
    // out what is there; small events after it are kept beside the big ones.
    broadcast_big(hub, 61, WebHub::replay_byte_room);
    EXPECT_EQ(hub.replay_snapshot(), replay);
    broadcast_big(hub, 62, 10);
    replay = hub.replay_snapshot();
    EXPECT_EQ(number_of(*replay.back()), 62);
    EXPECT_EQ(number_of(*replay.front()), 61 - fitting);
}

TEST(WebHubTest, ASubscriberThatStopsReadingHoldsNoMoreThanItsBytes) {
    WebHub hub;
    std::vector<std::shared_ptr<HubSubscription>> stalled;
    for (int i = 0; i < 20; ++i) stalled.push_back(hub.subscribe());
    constexpr std::size_t big = 300 * 1024;
    for (int i = 1; i <= 40; ++i) broadcast_big(hub, i, big);
    const std::size_t kept = WebHub::queue_byte_room / (big + 64);
    for (const auto& sub : stalled) {
        EXPECT_LE(sub->waiting_bytes(), WebHub::queue_byte_room);
        // It is told what it lost and then gets the newest texts in order.
        auto lag = sub->try_next({});
        ASSERT_TRUE(lag && lag->kind == Kind::Missed);
        EXPECT_EQ(lag->missed, 40 - kept);
        for (std::size_t i = 0; i < kept; ++i) {
            auto item = sub->try_next({});
            ASSERT_TRUE(item && item->kind == Kind::Text);
            EXPECT_EQ(number_of(*item->text), static_cast<int>(40 - kept + i + 1));
        }
        EXPECT_FALSE(sub->try_next({}));
        EXPECT_EQ(sub->waiting_bytes(), 0u);
    }
}

// A monitor row raised with nobody watching is kept as it was made: it is
// written at the first snapshot that holds it, once, and every later
// snapshot shares that text, which reads exactly as the same payload
// raised as text.
TEST(WebHubTest, ADeferredPayloadWithNoSubscriberIsWrittenOnceByTheFirstSnapshot) {
    WebHub hub;
    WebHub as_text;
    std::vector<std::shared_ptr<test::CountedPayload>> payloads;
    for (int i = 1; i <= 3; ++i) {
        const auto payload = R"({"n":)" + std::to_string(i) + R"(,"text":"a \u0001 \"row\""})";
        payloads.push_back(test::counted_payload(payload));
        hub.broadcast_deferred("unproto-frame", payloads.back());
        as_text.broadcast_text("unproto-frame", payload);
    }
    for (const auto& p : payloads) EXPECT_EQ(p->writes(), 0);

    const auto first = hub.replay_snapshot();
    const auto expected = as_text.replay_snapshot();
    ASSERT_EQ(first.size(), expected.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(*first[i], *expected[i]);
    for (const auto& p : payloads) EXPECT_EQ(p->writes(), 1);

    EXPECT_EQ(hub.replay_snapshot(), first);  // the very same texts
    for (const auto& p : payloads) EXPECT_EQ(p->writes(), 1);
}

// With a browser connected the row is written once as it is raised, and the
// browser and the replay share that text.
TEST(WebHubTest, ADeferredPayloadWithASubscriberIsWrittenOnceAndShared) {
    WebHub hub;
    auto sub = hub.subscribe();
    const auto payload = test::counted_payload(R"({"n":1})");
    hub.broadcast_deferred("unproto-frame", payload);
    EXPECT_EQ(payload->writes(), 1);
    const auto item = sub->try_next({});
    ASSERT_TRUE(item && item->kind == Kind::Text);
    EXPECT_EQ(*item->text, R"({"event":"unproto-frame","payload":{"n":1}})");
    const auto replay = hub.replay_snapshot();
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(replay[0], item->text);
    EXPECT_EQ(payload->writes(), 1);
}

// Rows not yet written count for the replay's bytes by their bounds, which
// can be far above their true sizes; what the replay keeps is still decided
// by the true sizes, exactly as for the same events raised as text. Small
// rows, rows above an average share of the replay, and rows whose bound
// alone is over the whole replay but whose text fits.
TEST(WebHubTest, ReplayOfDeferredPayloadsKeepsWhatTheSameTextsWouldKeep) {
    WebHub deferred;
    WebHub as_text;
    struct Case {
        std::size_t size;
        std::size_t bound;
    };
    const std::vector<Case> cases = {
        {200, 1200},
        {30 * 1024, 180 * 1024},
        {700 * 1024, 700 * 1024 + 10},
        {3 * 1024 * 1024, WebHub::replay_byte_room + 1},
    };
    int n = 0;
    for (int round = 0; round < 12; ++round) {
        for (const auto& c : cases) {
            const auto payload = R"({"n":)" + std::to_string(++n) + R"(,"text":")" + std::string(c.size, 'x') + "\"}";
            deferred.broadcast_deferred("unproto-frame", test::counted_payload(payload, c.bound));
            as_text.broadcast_text("unproto-frame", payload);
            for (int small = 0; small < 30; ++small) {
                const auto little = R"({"n":)" + std::to_string(++n) + "}";
                deferred.broadcast_deferred("unproto-frame", test::counted_payload(little, 6 * little.size()));
                as_text.broadcast_text("unproto-frame", little);
            }
            const auto got = deferred.replay_snapshot();
            const auto expected = as_text.replay_snapshot();
            ASSERT_EQ(got.size(), expected.size()) << "after event " << n;
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(*got[i], *expected[i]) << "after event " << n;
        }
    }
}

TEST(WebHubTest, ATextLargerThanAQueuesBytesStillReachesItsSubscriber) {
    WebHub hub;
    auto sub = hub.subscribe();
    broadcast_big(hub, 1, 10);
    broadcast_big(hub, 2, WebHub::queue_byte_room + 1);
    auto lag = sub->try_next({});
    ASSERT_TRUE(lag && lag->kind == Kind::Missed);
    EXPECT_EQ(lag->missed, 1u);
    auto item = sub->try_next({});
    ASSERT_TRUE(item && item->kind == Kind::Text);
    EXPECT_EQ(number_of(*item->text), 2);
}

TEST(WebHubTest, WakerFiresOnceAfterAnArmedLookForTheNextTextAndOnClose) {
    WebHub hub;
    int wakes = 0;
    auto sub = hub.subscribe([&] { ++wakes; });
    hub.broadcast("e", numbered(0));  // not armed yet: nobody is told
    EXPECT_EQ(wakes, 0);
    EXPECT_TRUE(sub->try_next(true));  // a text is there: this does not arm
    EXPECT_FALSE(sub->try_next(false));
    hub.broadcast("e", numbered(1));
    EXPECT_EQ(wakes, 0);
    sub->try_next({});
    EXPECT_FALSE(sub->try_next(true));
    EXPECT_FALSE(sub->has_waiting());
    hub.broadcast("e", numbered(2));
    hub.broadcast("e", numbered(3));
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(sub->has_waiting());
    EXPECT_TRUE(sub->has_waiting());  // looking takes nothing
    sub->try_next({});
    sub->try_next({});
    EXPECT_FALSE(sub->has_waiting());
    EXPECT_FALSE(sub->try_next(true));
    hub.unsubscribe(sub);
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(sub->has_waiting());  // the end is waiting
    EXPECT_EQ(sub->try_next({})->kind, Kind::Closed);
    hub.broadcast("e", numbered(4));  // no longer delivered
    EXPECT_EQ(sub->try_next(true)->kind, Kind::Closed);
    EXPECT_EQ(wakes, 2);
}

TEST(WebHubTest, HubEndClosesSubscriptionsAfterTheirRemainingTexts) {
    auto hub = std::make_unique<WebHub>();
    auto sub = hub->subscribe();
    hub->broadcast("e", numbered(1));
    hub.reset();
    EXPECT_EQ(sub->try_next({})->kind, Kind::Text);
    EXPECT_EQ(sub->try_next({})->kind, Kind::Closed);
}

TEST(WebHubTest, WebSinkPublishesToTheHub) {
    auto hub = std::make_shared<WebHub>();
    WebEventSink sink(hub);
    sink.emit("tnc-connected", Json{{"id", "c1"}});
    const auto payload = test::counted_payload(R"({"n":2})");
    sink.emit_deferred("unproto-frame", payload);
    EXPECT_EQ(payload->writes(), 0);
    const auto replay = hub->replay_snapshot();
    ASSERT_EQ(replay.size(), 2u);
    EXPECT_EQ(*replay[0], R"({"event":"tnc-connected","payload":{"id":"c1"}})");
    EXPECT_EQ(*replay[1], R"({"event":"unproto-frame","payload":{"n":2}})");
}

TEST(WebHubTest, ConcurrentEmittersLoseNothingForAReadingSubscriber) {
    WebHub hub;
    auto sub = hub.subscribe();
    std::atomic<int> received = 0;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        for (;;) {
            const bool finished = done.load();
            while (auto item = sub->try_next({})) {
                ASSERT_EQ(item->kind, Kind::Text);
                ++received;
            }
            if (finished) break;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> emitters;
    for (int t = 0; t < 4; ++t)
        emitters.emplace_back([&] {
            for (int i = 0; i < 100; ++i) hub.broadcast("e", numbered(i));
        });
    for (auto& t : emitters) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(received.load(), 400);  // 400 < the queue's 512, so none may be dropped
}

// What browsers hold of the texts the replay has let go of counts in the
// budget of what clients hold. When it is passed, browsers that take
// nothing give way, the largest first, until the rest fit; a browser that
// takes what it is sent stays, however much it holds.
TEST(WebHubTest, BrowsersThatTakeNothingGiveWayTheLargestFirstAndReadersStay) {
    constexpr std::size_t kib = 1024;
    WebHub hub(64 * kib);
    std::vector<char> dropped;
    auto taking = std::make_shared<ClientActivity>();
    const auto subscribe = [&](char name, std::shared_ptr<const ClientActivity> activity = nullptr) {
        return hub.subscribe({}, [&dropped, name] { dropped.push_back(name); }, std::move(activity));
    };
    auto silent = subscribe('s');           // never reads
    auto stalled = subscribe('t');          // its snapshot unsent, and it reads nothing
    auto writing = subscribe('w', taking);  // reads every text, and its larger snapshot goes on being taken
    auto lagging = subscribe('l');          // leaves about 20 KiB unread
    auto reader = subscribe('r', taking);   // reads every text
    stalled->hold(300 * kib);
    writing->hold(700 * kib);
    // A session told to give way ends on its own strand a moment later.
    std::size_t ended = 0;
    const auto end_dropped = [&] {
        for (; ended < dropped.size(); ++ended) hub.unsubscribe(dropped[ended] == 's' ? silent : stalled);
    };
    int read_by_reader = 0;
    for (int i = 1; i <= 600; ++i) {
        test::keep_taking(*taking);
        broadcast_big(hub, i, kib - 32);
        end_dropped();
        // Each reads until nothing waits or its subscription ends.
        for (auto item = writing->try_next({}); item && item->kind != Kind::Closed; item = writing->try_next({})) {
        }
        while (lagging->waiting_bytes() > 20 * kib) lagging->try_next({});
        while (auto item = reader->try_next({})) read_by_reader += item->kind == Kind::Text;
        // Until the replay lets go of the first 64 KiB, nothing the browsers
        // hold costs memory of its own: nobody is dropped, however much
        // they hold between them.
        if (i == 460) {
            EXPECT_TRUE(dropped.empty()) << "dropped while every text held is in the replay";
        }
    }
    EXPECT_EQ(dropped, (std::vector<char>{'t', 's'}));
    EXPECT_EQ(silent->try_next({})->kind, Kind::Closed) << "a dropped browser's texts are let go of at once";
    EXPECT_EQ(stalled->try_next({})->kind, Kind::Closed);
    EXPECT_EQ(read_by_reader, 600);
    std::size_t kept = 0;
    for (const auto& text : hub.replay_snapshot()) kept += text->size();
    EXPECT_LE(hub.text_bytes_alive(), kept + 24 * kib);
    // The writing one and the one left over its share stay and still get
    // every text.
    while (lagging->waiting_bytes() > 0) {
        auto item = lagging->try_next({});
        ASSERT_TRUE(item && item->kind == Kind::Text);
    }
    broadcast_big(hub, 601, kib - 32);
    EXPECT_EQ(number_of(*lagging->try_next({})->text), 601);
    EXPECT_EQ(number_of(*writing->try_next({})->text), 601);
}

TEST(WebHubTest, FellBehindNoticeText) {
    EXPECT_EQ(fell_behind_notice(88),
              "{\"event\":\"system-message\",\"payload\":{\"text\":\"Browser fell behind \xE2\x80\x94 88 monitor "
              "frames were skipped.\"}}");
}

}  // namespace
}  // namespace vyr
