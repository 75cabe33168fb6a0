// The headers every answer of the built program carries: no other site may
// show the page in a frame (clickjacking), and no browser may guess a type
// other than the one given. Every kind of answer is asked for, refusals
// included, since a framed refusal page is as good a decoy as the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "support/await_on.h"

namespace vyr::test {
namespace {

// Sends `request` as it is and reads one answer.
HttpReply exchange(unsigned short port, const std::string& request) {
    TcpClient conn(port);
    if (!conn.connected() || !conn.send_all(request)) return {};
    return read_reply(conn);
}

TEST(WebHeadersE2eTest, EveryAnswerForbidsFramingAndTypeGuessing) {
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto port = server.port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
    // The serving line's log file, which the log writer makes a moment
    // after the server is ready.
    std::string log_name;
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(server.data_dir() / "logs", ec))
            log_name = entry.path().filename().string();
        return !log_name.empty();
    }));
    // A request with exactly these header lines; a body gets its length.
    auto request = [](const std::string& method, const std::string& target, const std::vector<std::string>& lines,
                      const std::string& body = {}) {
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        for (const auto& line : lines) text += line + "\r\n";
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "Connection: close\r\n\r\n" + body;
    };
    const std::string command = R"({"cmd":"web_info"})";

    // Four bodies at the limit, each told to go on (so its share of the
    // budget is granted) and then held back, take the whole budget; the next
    // large one is answered 503.
    const std::string big_head =
        "POST /api/invoke HTTP/1.1\r\n" + host + "\r\nExpect: 100-continue\r\nContent-Length: 2097152\r\n\r\n";
    std::vector<std::unique_ptr<TcpClient>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<TcpClient>(port));
        ASSERT_TRUE(holders.back()->send_all(big_head));
        while (holders.back()->buffer().find("\r\n\r\n") == std::string::npos)
            ASSERT_TRUE(holders.back()->fill()) << "body " << i << " was never granted";
        ASSERT_TRUE(holders.back()->buffer().starts_with("HTTP/1.1 100")) << holders.back()->buffer();
    }

    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a large body while the budget is taken", big_head, 503},
        {"the page", request("GET", "/", {host}), 200},
        {"an image", request("GET", "/vyr-logo.png", {host}), 200},
        {"the script", request("GET", "/assets/index-BIhMyyXl.js", {host}), 200},
        {"the state", request("GET", "/api/state", {host}), 200},
        {"a command", request("POST", "/api/invoke", {host}, command), 200},
        {"the log index", request("GET", "/api/logs", {host}), 200},
        {"a log file", request("GET", "/api/logs/" + log_name, {host}), 200},
        {"a missing log file", request("GET", "/api/logs/missing.log", {host}), 404},
        {"a bad log name", request("GET", "/api/logs/raw..log", {host}), 400},
        {"a foreign Host", request("GET", "/api/state", {"Host: attacker.example"}), 403},
        {"a foreign Origin", request("POST", "/api/invoke", {host, "Origin: http://attacker.example"}, command), 403},
        {"two Host headers", request("GET", "/api/state", {host, "Host: 127.0.0.1"}), 400},
        {"a wrong method", request("POST", "/", {host}, "x"), 405},
        {"a plain GET of the event stream", request("GET", "/ws", {host}), 400},
        {"a body past the limit", request("POST", "/api/invoke", {host, "Content-Length: 3000000"}), 413},
    };
    for (const auto& c : cases) {
        const auto reply = exchange(port, c.request);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.header("content-security-policy"), "frame-ancestors 'none'") << c.what;
        EXPECT_EQ(reply.header("x-frame-options"), "DENY") << c.what;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << c.what;
    }
}

// The event stream's handshake is an answer of the station too.
TEST(WebHeadersE2eTest, TheEventStreamsHandshakeCarriesThemToo) {
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    WsClient ws(server.port());
    ASSERT_TRUE(ws.open()) << ws.handshake();
    const auto head = lower_text(ws.handshake());
    for (const char* line : {"\r\ncontent-security-policy: frame-ancestors 'none'\r\n", "\r\nx-frame-options: deny\r\n",
                             "\r\nx-content-type-options: nosniff\r\n"})
        EXPECT_NE((head + "\r\n").find(line), std::string::npos) << line << " missing from:\n" << ws.handshake();
}

}  // namespace
}  // namespace vyr::test
