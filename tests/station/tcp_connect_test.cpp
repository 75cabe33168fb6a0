#include "station/tcp_connect.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"
#include "support/fake_name_lookup.h"
#include "support/free_port.h"
#include "support/unanswering_listener.h"

namespace vyr {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ConnectErrorSentence, ChosenByKindThenTextThenNumber) {
    const std::string a = "192.168.1.20:8001";
    struct Case {
        ConnectError error;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{ECONNREFUSED, false, "Connection refused (os error 111)"},
         "TNC not responding — nothing is listening at 192.168.1.20:8001 (KISS). Check the port (KISS 8001, AGWPE "
         "8000) and that the TNC software is running. (os error 111)"},
        {{EACCES, false, ""},
         "The system blocked the connection to 192.168.1.20:8001 (KISS) — a firewall or security program is stopping "
         "it. (os error 13)"},
        {{EPERM, false, ""},
         "The system blocked the connection to 192.168.1.20:8001 (KISS) — a firewall or security program is stopping "
         "it. (os error 1)"},
        {{EHOSTUNREACH, false, ""},
         "This computer can't reach 192.168.1.20:8001 (KISS) — check the network connection and that the IP address "
         "is right. (os error 113)"},
        {{ENETUNREACH, false, ""},
         "This computer can't reach 192.168.1.20:8001 (KISS) — check the network connection and that the IP address "
         "is right. (os error 101)"},
        {{EADDRNOTAVAIL, false, ""},
         "The address 192.168.1.20:8001 isn't available on this computer (KISS) — check the TNC's IP. (os error 99)"},
        {{EINVAL, false, ""},
         "192.168.1.20:8001 isn't a usable address for KISS — check the Host and Port fields. (os error 22)"},
        {{std::nullopt, true, "could not resolve to any address"},
         "192.168.1.20:8001 isn't a usable address for KISS — check the Host and Port fields. (could not resolve to "
         "any address)"},
        {{ETIMEDOUT, false, ""},
         "No answer from 192.168.1.20:8001 (KISS) — the TNC may be off, on a different IP, or blocked by a firewall. "
         "(os error 110)"},
        {{std::nullopt, false, "failed to lookup address information: Name or service not known"},
         "“192.168.1.20:8001” isn't an address this computer can look up — enter the TNC's IP directly, e.g. "
         "192.168.1.20. (failed to lookup address information: Name or service not known)"},
        {{std::nullopt, false, "Could Not RESOLVE"},
         "“192.168.1.20:8001” isn't an address this computer can look up — enter the TNC's IP directly, e.g. "
         "192.168.1.20. (Could Not RESOLVE)"},
        {{10061, false, "refused"},
         "TNC not responding — nothing is listening at 192.168.1.20:8001 (KISS). Check the port (KISS 8001, AGWPE "
         "8000) and that the TNC software is running. (os error 10061)"},
        {{ECONNRESET, false, "Connection reset by peer (os error 104)"},
         "Could not connect to the TNC at 192.168.1.20:8001 (KISS). (os error 104)"},
        {{std::nullopt, false, "something odd"}, "Could not connect to the TNC at 192.168.1.20:8001 (KISS). (something odd)"},
    };
    for (const auto& c : cases) EXPECT_EQ(connect_error_sentence(a, "KISS", c.error), c.expected) << c.expected;
}


std::string connect_error(Runtime& rt, const std::string& address, const std::string& kind) {
    auto result = test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), address, kind));
    if (auto* text = std::get_if<std::string>(&result)) return *text;
    return "connected";
}

TEST(ConnectTncTcp, RefusedPortGivesTheNotRespondingSentence) {
    Runtime rt(1);
    const auto address = "127.0.0.1:" + std::to_string(test::free_loopback_port());
    EXPECT_EQ(connect_error(rt, address, "AGWPE"),
              "TNC not responding — nothing is listening at " + address +
                  " (AGWPE). Check the port (KISS 8001, AGWPE 8000) and that the TNC software is running. (os error "
                  "111)");
}

TEST(ConnectTncTcp, UnknownHostGivesTheLookUpSentenceWithTheResolverText) {
    Runtime rt(1);
    const auto text = connect_error(rt, "no-such-tnc.invalid:8001", "KISS");
    const std::string head =
        "“no-such-tnc.invalid:8001” isn't an address this computer can look up — enter the TNC's IP directly, e.g. "
        "192.168.1.20. (failed to lookup address information: ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_EQ(text.back(), ')');
}

TEST(ConnectTncTcp, AddressWithoutPortIsUnusable) {
    Runtime rt(1);
    EXPECT_EQ(connect_error(rt, "localhost", "KISS"),
              "localhost isn't a usable address for KISS — check the Host and Port fields. (invalid socket address)");
}

// How many registrations of this process's epoll sets watch the socket
// behind `fd` (a duplicate descriptor of it, registered too, counts twice).
int epoll_watches_of(int fd) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return -1;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec) != "anon_inode:[eventpoll]") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(info, line)) {
            std::istringstream fields(line);
            std::string key;
            int watched = -1;
            if (!(fields >> key >> watched) || key != "tfd:") continue;
            if (fs::read_symlink("/proc/self/fd/" + std::to_string(watched), ec) == target) ++count;
        }
    }
    return count;
}

// Every TNC read wakes the network thread once: the writer shares the
// receive task's socket instead of writing to a registered duplicate.
TEST(ConnectTncTcp, TheTncSocketIsWatchedOnceForBothHalves) {
    test::FakeKissTnc tnc;
    Runtime rt(1);
    auto result = test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), tnc.address(), "KISS"));
    auto& streams = std::get<TncStreams>(result);
    ASSERT_TRUE(tnc.wait_for_clients(1));
    // The writer has been used, so a lazily made registration would show too.
    ASSERT_FALSE(streams.writer.write(std::vector<std::uint8_t>{0xC0, 0x00, 0x41, 0xC0}).has_value());
    ASSERT_EQ(tnc.wait_for_frames(1).size(), 1u);
    EXPECT_EQ(epoll_watches_of(streams.reader->native_handle()), 1);
}

// A host that never answers the handshake is given up at the dial's own
// deadline, with the sentence of a timeout, not when the system gives up
// (about two minutes later).
TEST(ConnectTncTcp, AHostThatNeverAnswersIsGivenUpAtTheDeadline) {
    test::UnansweringListener silent;
    Runtime rt(1);
    const auto start = std::chrono::steady_clock::now();
    auto result = test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), silent.address(), "AGWPE", {}, 300ms));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result),
              "No answer from " + silent.address() +
                  " (AGWPE) — the TNC may be off, on a different IP, or blocked by a firewall. (os error 110)");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

std::string no_answer_sentence(const std::string& address) {
    return "No answer from " + address +
           " (KISS) — the TNC may be off, on a different IP, or blocked by a firewall. (os error 110)";
}

std::string cannot_look_up_sentence(const std::string& address) {
    return "“" + address +
           "” isn't an address this computer can look up — enter the TNC's IP directly, e.g. 192.168.1.20. (failed to "
           "lookup address information: Temporary failure in name resolution)";
}

// A TNC on loopback, dialled through a look-up under which "hangs.example"
// never answers and every other name is the TNC's. The look-up goes first,
// so what still hangs is released while the runtime runs.
struct HangingNameBench {
    std::string address(const std::string& host) const { return host + ":" + std::to_string(tnc.port()); }
    TncConnectResult dial(const std::string& host, std::chrono::milliseconds deadline) {
        return test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), address(host), "KISS", {}, deadline,
                                                  names.function()));
    }

    Runtime rt{1};
    test::FakeKissTnc tnc;
    test::FakeNameLookup names{"hangs.example"};
};

// A dial beside dials whose name's look-up never answers, as when the name
// server is out of reach: an address literal is not looked up, another name
// is looked up beside them, and the hanging name is given up at the dial's
// deadline, its place free again while its look-up still waits. The dials
// beside are answered once their look-ups are.
TEST(ConnectTncTcp, ALookUpThatNeverAnswersHoldsUpNoOtherDialAndNotItsOwnPastTheDeadline) {
    struct Case {
        std::string what;
        int hanging_beside;  // dials already waiting for the hanging name
        std::string host;
        std::chrono::milliseconds deadline;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"an address literal", 1, "127.0.0.1", 60s, true},
        {"another name", 2, "tnc.example", 60s, true},
        {"the hanging name", 0, "hangs.example", 300ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HangingNameBench bench;
        std::vector<std::future<TncConnectResult>> beside;
        for (int n = 0; n < c.hanging_beside; ++n)
            beside.push_back(std::async(std::launch::async, [&] { return bench.dial("hangs.example", 60s); }));
        ASSERT_TRUE(test::wait_until([&] { return bench.names.hanging() == c.hanging_beside; }));

        const auto result = bench.dial(c.host, c.deadline);
        EXPECT_EQ(bench.names.hanging(), c.hanging_beside + (c.connects ? 0 : 1));
        for (auto& other : beside) EXPECT_EQ(other.wait_for(0s), std::future_status::timeout);
        EXPECT_EQ(DialPermit::in_flight(), static_cast<std::size_t>(c.hanging_beside));
        if (c.connects) {
            EXPECT_TRUE(std::holds_alternative<TncStreams>(result));
            EXPECT_TRUE(bench.tnc.wait_for_clients(1));
        } else {
            EXPECT_EQ(std::get<std::string>(result), no_answer_sentence(bench.address(c.host)));
        }
        const auto asked = bench.names.asked();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), c.host), c.host == "127.0.0.1" ? 0 : 1);

        bench.names.release();
        for (auto& other : beside)
            EXPECT_EQ(std::get<std::string>(other.get()), cannot_look_up_sentence(bench.address("hangs.example")));
    }
}

// A look-up whose dial gave up keeps its thread until the resolver answers.
// Past the bound on such threads a name is answered at once, as the resolver
// answers when it cannot look up for now, while an address literal still
// connects; the threads come back as the look-ups end.
TEST(ConnectTncTcp, LookUpsLeftBehindByDialsThatGaveUpAreBounded) {
    HangingNameBench bench;
    for (std::size_t n = 0; n < PendingLookup::max_running; ++n)
        EXPECT_EQ(std::get<std::string>(bench.dial("hangs.example", 20ms)),
                  no_answer_sentence(bench.address("hangs.example")));
    ASSERT_TRUE(
        test::wait_until([&] { return bench.names.hanging() == static_cast<int>(PendingLookup::max_running); }));
    EXPECT_EQ(PendingLookup::running(), PendingLookup::max_running);
    EXPECT_EQ(DialPermit::in_flight(), 0u);

    const auto busy = bench.dial("tnc.example", 60s);
    EXPECT_EQ(std::get<std::string>(busy), cannot_look_up_sentence(bench.address("tnc.example")));
    EXPECT_TRUE(std::holds_alternative<TncStreams>(bench.dial("127.0.0.1", 60s)));
    const auto asked = bench.names.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "tnc.example"), 0);

    bench.names.release();
    ASSERT_TRUE(test::wait_until([] { return PendingLookup::running() == 0; }));
    EXPECT_TRUE(std::holds_alternative<TncStreams>(bench.dial("tnc.example", 60s)));
}

TEST(ConnectTncTcp, DialsInFlightAreBoundedAndEachEndingFreesItsPlace) {
    std::vector<DialPermit> held;
    while (auto permit = DialPermit::take()) held.push_back(std::move(*permit));
    ASSERT_EQ(held.size(), DialPermit::max_in_flight);
    EXPECT_FALSE(DialPermit::take());
    held.pop_back();
    auto freed = DialPermit::take();
    ASSERT_TRUE(freed);
    EXPECT_FALSE(DialPermit::take());

    // A dial holds its place until it ends, answered or not.
    test::FakeKissTnc tnc;
    Runtime rt(1);
    auto result = test::await_on(rt, connect_tnc_tcp(std::move(*freed), tnc.address(), "KISS"));
    EXPECT_TRUE(std::holds_alternative<TncStreams>(result));
    EXPECT_TRUE(DialPermit::take());
    EXPECT_EQ(dial_refused_sentence("10.0.0.9:8001", "KISS"),
              "Not dialling 10.0.0.9:8001 (KISS): 8 connects to TNCs are already waiting for an answer — try again in "
              "a few seconds.");
}

TEST(ConnectTncTcp, HalvesReadAndWriteIndependently) {
    test::FakeKissTnc tnc;
    Runtime rt(1);
    auto result = test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), tnc.address(), "KISS"));
    auto* streams = std::get_if<TncStreams>(&result);
    ASSERT_NE(streams, nullptr);
    ASSERT_TRUE(tnc.wait_for_clients(1));

    const std::vector<std::uint8_t> out{0xC0, 0x00, 0x41, 0xC0};
    EXPECT_FALSE(streams->writer.write(out).has_value());
    ASSERT_EQ(tnc.wait_for_frames(1).size(), 1u);
    EXPECT_EQ(tnc.received(), out);

    ASSERT_TRUE(tnc.send({0x01, 0x02, 0x03}));
    std::array<std::uint8_t, 8> buf{};
    auto n = test::await_on(rt, [&]() -> asio::awaitable<std::size_t> {
        auto [ec, got] = co_await streams->reader->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        co_return ec ? 0 : got;
    }());
    EXPECT_EQ(n, 3u);

    // Dropping the write half shuts the sending direction only: the receive
    // side still reads.
    streams->writer.reset();
    EXPECT_TRUE(tnc.wait_for_eof());
    EXPECT_EQ(streams->writer.write(out).value(), "Bad file descriptor (os error 9)");
    ASSERT_TRUE(tnc.send({0x04, 0x05}));
    n = test::await_on(rt, [&]() -> asio::awaitable<std::size_t> {
        auto [ec, got] = co_await streams->reader->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        co_return ec ? 0 : got;
    }());
    EXPECT_EQ(n, 2u);
}

// A TNC that stops reading: every write returns at once (the bytes queue),
// the queue is bounded, and once the queued bytes miss the deadline the
// writer fails for good and the socket is shut down both ways, so the
// receive side sees the stream end. The TNC reads nothing for the whole
// test, so a write that waited for room would wait until the deadline and
// answer the timeout: the queue's refusal answering first shows that no
// write waited, however slowly the machine runs the loop.
TEST(TncWriterDeadline, ATncThatStopsReadingNeverBlocksTheWriterAndFailsOnceAtTheDeadline) {
    test::FakeKissTnc tnc(4096);
    tnc.pause_reading(true);
    Runtime rt(1);
    auto result = test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), tnc.address(), "KISS"));
    auto& streams = std::get<TncStreams>(result);
    auto& writer = streams.writer;
    constexpr auto deadline = 2s;
    writer.set_deadline(deadline);
    const std::vector<std::uint8_t> chunk(64 * 1024, 0x41);

    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> err;
    int accepted = 0;
    for (; accepted < 200 && !err; ++accepted) err = writer.write(chunk);
    // The socket's own buffers take a little, the queue its bound, then the
    // next write is refused instead of waiting.
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, "No buffer space available (os error 105)");
    EXPECT_LT(static_cast<std::size_t>(accepted - 1) * chunk.size(), TncWriter::queue_limit + (8u << 20));

    // The deadline passes: the writer answers the timeout from then on.
    ASSERT_TRUE(test::wait_until([&] { return writer.write(chunk) == std::optional<std::string>("Connection timed out (os error 110)"); }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, deadline);

    // And the read half sees the stream end.
    std::array<std::uint8_t, 8> buf{};
    auto n = test::await_on(rt, [&]() -> asio::awaitable<std::size_t> {
        auto [ec, got] = co_await streams.reader->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        co_return ec ? 0 : got;
    }());
    EXPECT_EQ(n, 0u);
}

// A reset while queued bytes wait for a TNC that stopped reading: the
// writer lets go of the socket at once, long before its deadline, and wakes
// its waiting drain without cancelling the receive task's read of the same
// socket.
TEST(TncWriterDeadline, AResetDuringAStalledWriteLetsGoAtOnceAndLeavesTheReadWaiting) {
    test::FakeKissTnc tnc(4096);
    tnc.pause_reading(true);
    Runtime rt(1);
    auto result = test::await_on(rt, connect_tnc_tcp(*DialPermit::take(), tnc.address(), "KISS"));
    auto& streams = std::get<TncStreams>(result);
    ASSERT_TRUE(tnc.wait_for_clients(1));
    streams.writer.set_deadline(60s);

    std::array<std::uint8_t, 8> buf{};
    std::promise<std::size_t> read;
    asio::co_spawn(
        streams.reader->get_executor(),
        [&]() -> asio::awaitable<void> {
            auto [ec, got] = co_await streams.reader->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            read.set_value(ec ? 0 : got);
        },
        asio::detached);

    // Written until the queue is full, so the drain task is waiting.
    const std::vector<std::uint8_t> chunk(64 * 1024, 0x41);
    std::optional<std::string> err;
    for (int i = 0; i < 200 && !err; ++i) err = streams.writer.write(chunk);
    ASSERT_EQ(err, std::optional<std::string>("No buffer space available (os error 105)"));
    ASSERT_EQ(streams.reader.use_count(), 2);

    streams.writer.reset();
    EXPECT_TRUE(test::wait_until([&] { return streams.reader.use_count() == 1; }, 10s));

    auto got = read.get_future();
    ASSERT_TRUE(tnc.send({0x07, 0x08, 0x09}));
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(got.get(), 3u);
}

}  // namespace
}  // namespace vyr
