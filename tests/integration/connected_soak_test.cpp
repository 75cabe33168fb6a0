// Two stations talk over a link that loses one frame in ten: every line
// must arrive exactly once and in order, in both directions.
#include <gtest/gtest.h>

#include <random>

#include "commands/session_commands.h"
#include "integration/connected_fixture.h"

namespace vyr::test {
namespace {

// Carries KISS frames between two fake TNCs, dropping some; never reorders.
class LossyRelay {
public:
    LossyRelay(FakeKissTnc& a, FakeKissTnc& b, unsigned drop_one_in) : a_(a), b_(b), drop_one_in_(drop_one_in) {
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay() {
        stop_ = true;
        thread_.join();
    }
    std::size_t dropped() const { return dropped_; }

private:
    void carry(FakeKissTnc& from, FakeKissTnc& to, std::size_t& done) {
        const auto frames = from.frames();
        for (; done < frames.size(); ++done) {
            if (rng_() % drop_one_in_ == 0) {
                ++dropped_;
                continue;
            }
            to.send(kiss_wrap(frames[done].data));
        }
    }
    void run() {
        std::size_t ab = 0, ba = 0;
        while (!stop_) {
            carry(a_, b_, ab);
            carry(b_, a_, ba);
            std::this_thread::sleep_for(200us);
        }
    }

    FakeKissTnc& a_;
    FakeKissTnc& b_;
    unsigned drop_one_in_;
    std::mt19937 rng_{12345};
    std::atomic<std::size_t> dropped_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends the lines one at a time, each as soon as the previous one has been
// acknowledged.
void send_lines(Station& st, const std::string& prefix, int count, std::atomic<bool>& failed) {
    for (int i = 0; i < count && !failed; ++i) {
        const auto text = prefix + std::to_string(i);
        const bool sent = eventually(
            [&] { return ax25_send_iframe(st.state, st.sink, "L1", 0, text).is_ok(); }, 20000ms);
        if (!sent) failed = true;
    }
}

std::vector<std::string> received(Station& st) {
    std::vector<std::string> out;
    for (const auto& e : st.events("session-iframe")) out.push_back(e.payload["text"]);
    return out;
}

class ConnectedSoak : public DataFolderTest {};

TEST_F(ConnectedSoak, ThousandFramesOverALossyLinkArriveOnceInOrder) {
    // Station B answers as a direct chat on its station callsign.
    write_settings([](AppSettings& s) { s.callsign = "QQ0BBB"; });
    auto params = fast_params();
    params.t1_ms = 25;
    params.t2_ms = 2;
    params.n2_max = 40;
    // The link's own recovery paces the exchange here, so its timers run on
    // the real clock.
    Station a("QQ0AAA", params, 0, TimerClock::Steady);
    Station b("QQ0BBB", params, 0, TimerClock::Steady);
    LossyRelay relay(a.tnc, b.tnc, 10);

    ASSERT_TRUE(ax25_connect(a.state, a.sink, "L1", 0, "QQ0BBB", 0, "").is_ok());
    ASSERT_TRUE(a.wait_event("session-connected", 1, 10000ms));
    ASSERT_TRUE(b.wait_event("session-connected", 1, 10000ms));

    constexpr int kLines = 500;  // each way: 1,000 I-frames in all
    std::atomic<bool> failed{false};
    std::thread from_b([&] { send_lines(b, "b", kLines, failed); });
    send_lines(a, "a", kLines, failed);
    from_b.join();
    ASSERT_FALSE(failed);
    ASSERT_TRUE(eventually([&] { return received(b).size() >= kLines && received(a).size() >= kLines; }, 20000ms));
    std::this_thread::sleep_for(100ms);  // nothing more may trickle in

    const auto at_b = received(b);
    const auto at_a = received(a);
    ASSERT_EQ(at_b.size(), static_cast<std::size_t>(kLines));
    ASSERT_EQ(at_a.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(at_b[i], "a" + std::to_string(i) + "\n") << i;
        ASSERT_EQ(at_a[i], "b" + std::to_string(i) + "\n") << i;
    }
    EXPECT_GT(relay.dropped(), 100u);  // the link really was lossy
}

}  // namespace
}  // namespace vyr::test
