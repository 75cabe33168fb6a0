// Clients that misbehave on purpose against the built program: each must
// cost the server bounded memory and never stop it answering the others.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "ax25/ax25.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

// One masked ping frame with a full 125-byte payload.
std::string ping_frame() {
    std::string frame = "\x89";
    frame += static_cast<char>(0x80 | 125);
    frame += std::string("\x01\x02\x03\x04", 4);
    for (int i = 0; i < 125; ++i) frame += static_cast<char>('p' ^ (1 + i % 4));
    return frame;
}

// Goes on pinging, still without reading, until the server has closed the
// connection (a send then fails); false when it is still open at the
// deadline. Reading would make the client a good one again.
bool closed_by_server(WsClient& ws, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ws.send_raw(ping_frame())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class WebHostileE2eTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.run().err(); }
    WebServer server;
};

TEST_F(WebHostileE2eTest, PingFloodFromAClientThatNeverReadsStaysBoundedAndIsClosed) {
    WsClient ws(server.port());
    ASSERT_TRUE(ws.open()) << ws.handshake();
    const timeval send_limit{30, 0};
    ::setsockopt(ws.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    const long before = proc_status_kib(server.run().pid(), "VmRSS");
    ASSERT_GT(before, 0);

    // Pings whose pongs the client never reads: one pong is owed, not one
    // per ping.
    std::string burst;
    for (int i = 0; i < 1024; ++i) burst += ping_frame();
    constexpr std::size_t flood_bytes = 48u << 20;
    std::size_t sent = 0;
    while (sent < flood_bytes && ws.send_raw(burst)) sent += burst.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what is still in flight
    const long after = proc_status_kib(server.run().pid(), "VmRSS");
    EXPECT_LT(after - before, 16 * 1024) << "the server grew from " << before << " KiB to " << after << " KiB";

    // Heard traffic gives the stream far more to send than the sockets
    // hold; the write to the silent client then stalls and it is closed.
    FakeKissTnc tnc;
    const auto connect = invoke(server.port(), R"({"cmd":"kiss_connect","args":{"id":"c1","label":"","host":"127.0.0.1","port":)" +
                                                   std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0}})");
    ASSERT_EQ(connect.body, R"({"ok":true,"value":null})");
    ASSERT_TRUE(tnc.wait_for_clients(1));
    const std::string info(200, 'x');
    ByteVec heard;
    for (int i = 0; i < 20000; ++i) {
        const auto wrapped = kiss_wrap(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}));
        heard.insert(heard.end(), wrapped.begin(), wrapped.end());
    }
    tnc.send(heard);
    EXPECT_TRUE(closed_by_server(ws, std::chrono::seconds(30))) << "the silent client was never closed";
    EXPECT_EQ(http_get(server.port(), "/api/state").status, 200);
}

TEST_F(WebHostileE2eTest, AClientThatAsksBeforeSendingItsBodyIsToldToGoOnAtOnce) {
    TcpClient conn(server.port());
    ASSERT_TRUE(conn.connected());
    const std::string body = R"({"cmd":"web_info"})";
    ASSERT_TRUE(conn.send_all("POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Expect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
    while (conn.buffer().find("\r\n\r\n") == std::string::npos)
        ASSERT_TRUE(conn.fill(2000)) << "no interim answer; the client would wait before sending its body";
    EXPECT_TRUE(conn.buffer().starts_with("HTTP/1.1 100 Continue\r\n")) << conn.buffer();
    conn.buffer().erase(0, conn.buffer().find("\r\n\r\n") + 4);
    ASSERT_TRUE(conn.send_all(body));
    const auto reply = read_reply(conn);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(R"("mode":"web")"), std::string::npos) << reply.body;
}

TEST_F(WebHostileE2eTest, LogNamesThatAreNotRegularFilesDoNotStopTheServer) {
    const auto logs = server.data_dir() / "logs";
    ASSERT_EQ(::mkfifo((logs / "stuck.log").c_str(), 0600), 0);
    // More requests at once than the server has threads.
    std::vector<std::thread> clients;
    std::vector<int> statuses(24, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i)
        clients.emplace_back([&, i] { statuses[i] = http_get(server.port(), "/api/logs/stuck.log").status; });
    for (auto& c : clients) c.join();
    for (int status : statuses) EXPECT_EQ(status, 404);
    EXPECT_EQ(http_get(server.port(), "/api/state").status, 200);
}

// FIFOs planted with the names of today's raw and unproto logs: nobody
// reads them, so opening one to write would wait for ever. The station
// answers, the frame's event arrives, and once the raw log is a file again
// its next entry is followed by the count of the raw entries that were
// lost; the unproto log's is told once that file takes an entry again.
TEST_F(WebHostileE2eTest, AFifoNamedLikeTodaysLogStopsNoLinkAndNoRequest) {
    const auto port = server.port();
    const auto logs = server.data_dir() / "logs";
    std::filesystem::path raw;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& entry : std::filesystem::directory_iterator(logs))
            if (entry.path().filename().string().ends_with("_raw.log")) raw = entry.path();
        return !raw.empty();
    })) << "the start banner's raw log";
    auto unproto = raw;
    unproto.replace_filename(raw.filename().string().substr(0, 6) + "_unproto.log");
    std::filesystem::remove(raw);
    ASSERT_EQ(::mkfifo(raw.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(unproto.c_str(), 0600), 0);

    WsClient ws(port);
    ASSERT_TRUE(ws.open());
    FakeKissTnc tnc;
    ASSERT_EQ(invoke(port, R"({"cmd":"kiss_connect","args":{"id":"c1","label":"","host":"127.0.0.1","port":)" +
                               std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0}})")
                  .body,
              R"({"ok":true,"value":null})");
    ASSERT_TRUE(tnc.wait_for_clients(1));
    tnc.send_data_frame(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes("into-the-fifo"), {}));
    bool heard = false;
    while (auto text = ws.next_text(5000))
        if (text->find("\"unproto-frame\"") != std::string::npos && text->find("into-the-fifo") != std::string::npos) {
            heard = true;
            break;
        }
    EXPECT_TRUE(heard) << "the frame's event";
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = http_get(port, "/api/state");
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(invoke(port, R"({"cmd":"append_log","args":{"kind":"unproto","text":"a page's line"}})").body,
              R"({"ok":true,"value":null})");
    // The log page waits for the log writer before it reads: so both entries
    // have met their FIFO when it answers (and it serves no FIFO).
    EXPECT_EQ(http_get(port, "/api/logs/" + raw.filename().string()).status, 404);

    std::filesystem::remove(raw);
    tnc.send_data_frame(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes("after-the-fifo"), {}));
    const std::regex told(R"(\[[^\]]+\] KISS RX  [^\n]*\n *\|[^\n]*after-the-fifo\|\n)"
                          R"(\[[^\]]+\] log: (\d+) (entry|entries) could not be written\n)");
    std::smatch m;
    std::string text;
    ASSERT_TRUE(wait_until([&] {
        text = read_file(raw);
        return std::regex_search(text, m, told);
    })) << text;
    EXPECT_GE(std::stoi(m[1]), 1) << "the first frame's dump: " << text;
    EXPECT_EQ(text.find("into-the-fifo"), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be written", static_cast<std::size_t>(m.position(0) + m.length(0))),
              std::string::npos)
        << "the unproto log's loss is told only once it can be written: " << text;

    std::filesystem::remove(unproto);
    EXPECT_EQ(invoke(port, R"({"cmd":"append_log","args":{"kind":"unproto","text":"a later line"}})").body,
              R"({"ok":true,"value":null})");
    const auto first_told_end = static_cast<std::size_t>(m.position(0) + m.length(0));
    ASSERT_TRUE(wait_until([&] {
        text = read_file(raw);
        return text.find("] log: 1 entry could not be written\n", first_told_end) != std::string::npos;
    })) << "the page's line: " << text;
}

TEST_F(WebHostileE2eTest, ANumberTooLargeForTheReaderIsABadRequest) {
    const auto reply = invoke(server.port(), R"({"cmd":1e400})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":"Bad request: )")) << reply.body;
}

// A frame as a browser would send it, masked, with a 64-bit length field
// that declares `declared` bytes (the payload sent may be shorter).
std::string masked_frame(std::uint8_t first_byte, const std::string& payload, std::uint64_t declared) {
    std::string f;
    f += static_cast<char>(first_byte);
    f += static_cast<char>(0x80 | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((declared >> s) & 0xFF);
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i % 4]);
    return f;
}

TEST_F(WebHostileE2eTest, BrokenOrOversizedClientMessagesEndTheStreamWithTheirCloseCode) {
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"a frame declaring 2^63-1 bytes", masked_frame(0x82, "", (1ull << 63) - 1), 1009},
        {"a text frame one byte past 64 KiB", masked_frame(0x81, "", 64 * 1024 + 1), 1009},
        {"an unknown opcode", masked_frame(0x83, "", 0), 1002},
        {"a continuation with no message", masked_frame(0x80, "x", 1), 1002},
        {"invalid UTF-8 text", masked_frame(0x81, "ok\xC3\x28", 4), 1007},
    };
    for (const auto& c : cases) {
        WsClient ws(server.port());
        ASSERT_TRUE(ws.open()) << ws.handshake();
        ASSERT_TRUE(ws.next_text()) << "the snapshot";
        ASSERT_TRUE(ws.send_raw(c.bytes)) << c.what;
        std::optional<std::pair<int, std::string>> frame;
        while ((frame = ws.next_frame()) && frame->first != 0x8) {
        }
        ASSERT_TRUE(frame) << c.what << ": no close frame";
        ASSERT_EQ(frame->second.size(), 2u) << c.what;
        EXPECT_EQ((std::uint8_t(frame->second[0]) << 8) | std::uint8_t(frame->second[1]), c.code) << c.what;
        EXPECT_FALSE(ws.next_frame(5000)) << c.what << ": the connection stays open";
    }
    EXPECT_EQ(http_get(server.port(), "/api/state").status, 200);
}

TEST_F(WebHostileE2eTest, BodiesHeldJustUnderTheLimitShareOneBoundedBudget) {
    constexpr std::size_t limit = 2 * 1024 * 1024;
    const long before = proc_status_kib(server.run().pid(), "VmRSS");
    ASSERT_GT(before, 0);
    // Each connection declares a body one byte under the limit and sends
    // all of it but its last byte, then waits.
    const std::string head = "POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(limit - 1) + "\r\n\r\n";
    const std::string body(limit - 2, ' ');
    std::vector<std::unique_ptr<TcpClient>> holders;
    for (int i = 0; i < 60; ++i) {
        auto conn = std::make_unique<TcpClient>(server.port());
        ASSERT_TRUE(conn->connected());
        conn->send_all(head + body);  // a refused one may be closed before it is all sent
        holders.push_back(std::move(conn));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // what is still in flight
#if !defined(__SANITIZE_THREAD__)  // the race checker's shadow memory grows with every byte touched
    const long after = proc_status_kib(server.run().pid(), "VmRSS");
    EXPECT_LT(after - before, 24 * 1024) << "the server grew from " << before << " KiB to " << after << " KiB";
#endif

    // The last one found the budget taken and was told so.
    const auto refused = read_reply(*holders.back());
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body,
              "The station is busy: too many requests are sending their bodies at once; try again in a moment.");
    // Once they give up, bodies are read again.
    holders.clear();
    std::optional<int> status;
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = invoke(server.port(), R"({"cmd":"web_info"})").status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);
}

// What a slow sender has been told so far: the status of the answer it got,
// 0 while it has none, -1 when the server closed without one.
int answer_so_far(TcpClient& conn) {
    pollfd p{conn.fd(), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        char buf[4096];
        const auto n = ::recv(conn.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        conn.buffer().append(buf, static_cast<std::size_t>(n));
    }
    if (conn.buffer().size() >= 12 && conn.buffer().starts_with("HTTP/1.1 ")) return std::stoi(conn.buffer().substr(9, 3));
    return (p.revents & (POLLHUP | POLLERR)) || (p.revents & POLLIN) ? -1 : 0;
}

TEST_F(WebHostileE2eTest, SlowBigBodiesNeverHoldBackASmallCommand) {
    const std::string port = std::to_string(server.port());
    // Each declares a body at the limit, sends one byte of it and stalls;
    // half of them under a Host the station refuses.
    auto slow_request = [&](bool foreign) {
        return "POST /api/invoke HTTP/1.1\r\nHost: " + std::string(foreign ? "radio.attacker.example:" : "127.0.0.1:") +
               port + "\r\nContent-Type: application/json\r\nContent-Length: 2097152\r\n\r\n{";
    };
    struct Slow {
        bool foreign;
        std::unique_ptr<TcpClient> conn;
    };
    std::vector<Slow> slow;
    auto open = [&](Slow& s) {
        s.conn = std::make_unique<TcpClient>(server.port());
        s.conn->send_all(slow_request(s.foreign));
    };
    for (int i = 0; i < 16; ++i) {
        slow.push_back({i % 2 == 0, nullptr});
        open(slow.back());
    }

    // Every answer the slow senders got, by kind; each answered one opens again.
    std::map<int, int> foreign_answers, own_answers;
    std::string late_answer;
    std::chrono::milliseconds slowest{0};
    int commands = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        for (auto& s : slow) {
            const int status = answer_so_far(*s.conn);
            if (status == 0) continue;
            (s.foreign ? foreign_answers : own_answers)[status] += 1;
            if (status == 400 && late_answer.empty()) late_answer = s.conn->buffer();
            open(s);
        }
        const auto start = std::chrono::steady_clock::now();
        const auto reply = invoke(server.port(), R"({"cmd":"load_settings"})");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        slowest = std::max(slowest, took);
        ++commands;
        ASSERT_EQ(reply.status, 200) << "command " << commands << ": " << reply.body;
        ASSERT_TRUE(reply.body.starts_with(R"({"ok":true,"value":{)")) << reply.body;
        ASSERT_LT(took, std::chrono::seconds(1)) << "command " << commands;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("%d commands, the slowest answered in %lld ms\n", commands, static_cast<long long>(slowest.count()));

    // Refused on their header alone, at once, so they never held the budget.
    EXPECT_EQ(foreign_answers.size(), 1u);
    EXPECT_GT(foreign_answers[403], 16);
    // The station's own Host: the budget's four bodies at the limit are cut
    // at their deadline and told why; the others were turned away while the
    // budget was taken.
    EXPECT_GT(own_answers[400], 0);
    EXPECT_GT(own_answers[503], 0);
    EXPECT_EQ(own_answers.size(), 2u);
    EXPECT_NE(late_answer.find("Failed to buffer the request body: it did not arrive within 5 seconds"),
              std::string::npos)
        << late_answer;
}

// The program under a descriptor limit of 256 (soft and hard): hundreds of
// idle connections and silent event streams must neither lock the others
// out nor keep a received frame from the raw log.
TEST(WebDescriptorE2eTest, IdleClientsDoNotLockTheStationOut) {
    WebServer server({}, {"prlimit", "--nofile=256:256", "--"});
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto port = server.port();

    std::vector<std::unique_ptr<TcpClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<TcpClient>(port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // Event streams of browsers that read, up to their cap; past it, a
    // clear refusal before any upgrade, and the connection closed at once.
    std::vector<std::unique_ptr<WsClient>> streams;
    bool refused = false;
    for (int i = 0; i < 150; ++i) {
        auto ws = std::make_unique<WsClient>(port);
        if (!ws->open()) {
            ASSERT_TRUE(ws->handshake().starts_with("HTTP/1.1 503")) << i << ": " << ws->handshake();
            const auto refused_at = std::chrono::steady_clock::now();
            EXPECT_FALSE(ws->next_frame(10000));
            EXPECT_LT(std::chrono::steady_clock::now() - refused_at, std::chrono::seconds(2)) << "left open";
            refused = true;
            break;
        }
        // The snapshot, then the stream's ping, answered on the way; a ping
        // of ours answered after it shows the server has read that answer.
        ASSERT_TRUE(ws->next_text()) << i;
        std::optional<std::pair<int, std::string>> frame;
        while ((frame = ws->next_frame()) && frame->first != 0x9) {
        }
        ASSERT_TRUE(frame) << i << ": no ping after the snapshot";
        ASSERT_TRUE(ws->send_ping("read"));
        while ((frame = ws->next_frame()) && frame->first != 0xA) {
        }
        ASSERT_TRUE(frame) << i;
        streams.push_back(std::move(ws));
    }
    EXPECT_TRUE(refused) << "no cap on event streams";
    EXPECT_FALSE(streams.empty());

    EXPECT_EQ(http_get(port, "/api/state").status, 200);
    FakeKissTnc tnc;
    const auto connect = invoke(port, R"({"cmd":"kiss_connect","args":{"id":"c1","label":"","host":"127.0.0.1","port":)" +
                                          std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0}})");
    ASSERT_EQ(connect.body, R"({"ok":true,"value":null})");
    ASSERT_TRUE(tnc.wait_for_clients(1));
    tnc.send_data_frame(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes("heard-while-crowded"), {}));
    bool logged = false;
    for (int i = 0; i < 200 && !logged; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(server.data_dir() / "logs")) {
            if (!entry.path().filename().string().ends_with("_raw.log")) continue;
            std::ifstream file(entry.path());
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            logged = logged || text.find("heard-while-crowded") != std::string::npos;
        }
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(logged) << "the frame heard meanwhile is missing from the raw log";
}

}  // namespace
}  // namespace vyr::test
