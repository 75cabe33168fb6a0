// The dial both TNC connects share: a few places for dials in flight in the
// whole program, and a deadline for each, so connects to a host that never
// answers cannot use up the program's descriptors.
#include "commands/tnc_dial.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <vector>

#include "commands/agw_commands.h"
#include "commands/connection_lookup.h"
#include "commands/tnc_commands.h"
#include "station/events.h"
#include "support/every_link.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_agw_server.h"
#include "support/fake_kiss_tnc.h"
#include "support/unanswering_listener.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

class TncDialTest : public test::DataFolderTest {
protected:
    void TearDown() override {
        test::tear_down_every_link(*state);
        test::DataFolderTest::TearDown();
    }

    TncTimings timings(std::chrono::milliseconds dial_deadline) const {
        TncTimings t;
        t.read_retry_pause = 20ms;
        t.beacon_wake = 10s;
        t.dial_deadline = dial_deadline;
        return t;
    }

    // KISS for even numbers, AGWPE for odd ones: both families share the places.
    std::future<CommandResult> start_connect(int n, std::uint16_t port, std::chrono::milliseconds deadline) {
        return std::async(std::launch::async, [this, n, port, deadline] {
            const auto id = "d" + std::to_string(n);
            if (n % 2 == 0)
                return test::await_on(rt, kiss_connect(state, sink, id, "", "127.0.0.1", port, "QQ0AAA", 0,
                                                       timings(deadline)));
            return test::await_on(rt, agw_connect(state, sink, id, "", "127.0.0.1", port, "QQ0AAA", 0,
                                                  timings(deadline)));
        });
    }

    Runtime rt{2};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppStateRef state = std::make_shared<AppState>();
};

TEST_F(TncDialTest, ConnectsBeyondTheDialsInFlightAreRefusedAtOnceAndEachDialEndsAtItsDeadline) {
    test::FakeKissTnc tnc;
    const auto home = "127.0.0.1:" + std::to_string(tnc.port());
    ASSERT_TRUE(test::await_on(rt, kiss_connect(state, sink, "home", "", "127.0.0.1", tnc.port(), "QQ0AAA", 0,
                                                timings(2s)))
                    .is_ok());
    ASSERT_TRUE(tnc.wait_for_clients(1));

    test::UnansweringListener silent;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<CommandResult>> hanging;
    for (int n = 0; n < static_cast<int>(DialPermit::max_in_flight); ++n)
        hanging.push_back(start_connect(n, silent.port(), 2s));
    ASSERT_TRUE(test::wait_until([] { return DialPermit::in_flight() == DialPermit::max_in_flight; }));

    // Every place is taken: a connect of either family is answered at once
    // and touches nothing, not even the link to its own TNC.
    const auto refused_at = std::chrono::steady_clock::now();
    const auto kiss = test::await_on(rt, kiss_connect(state, sink, "again", "", "127.0.0.1", tnc.port(), "QQ0AAA", 0,
                                                      timings(2s)));
    const auto agw = test::await_on(rt, agw_connect(state, sink, "again", "", "127.0.0.1", tnc.port(), "QQ0AAA", 0,
                                                    timings(2s)));
    EXPECT_LT(std::chrono::steady_clock::now() - refused_at, 1s);
    EXPECT_EQ(kiss.error(), dial_refused_sentence(home, "KISS"));
    EXPECT_EQ(agw.error(), dial_refused_sentence(home, "AGWPE"));
    const auto link = find_connection(*state, "home");
    ASSERT_NE(link, nullptr);
    {
        auto lock = link->lock();
        EXPECT_TRUE(link->conn.connected);
    }
    EXPECT_FALSE(tnc.wait_for_eof(0, 100ms));

    // Each dial ends at its own deadline with the sentence of a timeout.
    for (int n = 0; n < static_cast<int>(hanging.size()); ++n) {
        const std::string kind = n % 2 == 0 ? "KISS" : "AGWPE";
        EXPECT_EQ(hanging[n].get().error(), "No answer from 127.0.0.1:" + std::to_string(silent.port()) + " (" + kind +
                                                ") — the TNC may be off, on a different IP, or blocked by a firewall. "
                                                "(os error 110)");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(DialPermit::in_flight(), 0u);
    EXPECT_TRUE(state->dialling.empty());

    // The places are free again.
    EXPECT_TRUE(test::await_on(rt, kiss_connect(state, sink, "again", "", "127.0.0.1", tnc.port(), "QQ0AAA", 0,
                                                timings(2s)))
                    .is_ok());
}

// The value of a TCP option on the station's end of its connection to the
// TNC listening on `port`: the one socket of this process whose peer is
// that port. None unless exactly one is found.
std::optional<int> tnc_socket_option(std::uint16_t port, int option) {
    std::optional<int> found;
    int matches = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int value = 0;
        len = sizeof value;
        if (::getsockopt(fd, IPPROTO_TCP, option, &value, &len) != 0) return std::nullopt;
        found = value;
        ++matches;
    }
    return matches == 1 ? found : std::nullopt;
}

// Frames written one right behind the other (a UA and the board's greeting,
// the answer to a poll and the frame sent again) reach the TNC together on
// either family's link, instead of the second waiting for the TNC's delayed
// acknowledgement of the first.
TEST_F(TncDialTest, EitherFamilysLinkSendsEachWriteAtOnce) {
    test::FakeKissTnc kiss_tnc;
    test::FakeAgwServer agw_server;
    struct Case {
        const char* family;
        std::uint16_t port;
        std::function<CommandResult()> connect;
    };
    const Case cases[] = {
        {"KISS", kiss_tnc.port(),
         [&] {
             return test::await_on(rt, kiss_connect(state, sink, "k", "", "127.0.0.1", kiss_tnc.port(), "QQ0AAA", 0,
                                                    timings(2s)));
         }},
        {"AGWPE", agw_server.port(),
         [&] {
             return test::await_on(rt, agw_connect(state, sink, "a", "", "127.0.0.1", agw_server.port(), "QQ0AAA",
                                                   0, timings(2s)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const auto connected = c.connect();
        ASSERT_TRUE(connected.is_ok()) << connected.error();
        EXPECT_EQ(tnc_socket_option(c.port, TCP_NODELAY), std::optional<int>(1));
    }
}

}  // namespace
}  // namespace vyr
