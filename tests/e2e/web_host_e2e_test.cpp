// The Host and Origin a request carries, against the built program: a page
// on another site that points its own name at the station must reach
// nothing of it, while the station stays reachable by address and by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "support/await_on.h"

namespace vyr::test {
namespace {

class WebHostE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new WebServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->run().err(); }

    static std::string port_text() { return std::to_string(server_->port()); }

    // A request with exactly the given header lines (Host and Origin
    // included); the answer's status and body.
    static HttpReply request(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
                             const std::string& body = {}) {
        TcpClient conn(server_->port());
        if (!conn.connected()) return {};
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        for (const auto& h : headers) text += h + "\r\n";
        if (method == "POST") text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        if (!conn.send_all(text)) return {};
        return read_reply(conn);
    }

    // The status of each guarded route for the given headers: the command
    // endpoint, the state, a log page and the event stream.
    static std::vector<int> guarded_statuses(const std::vector<std::string>& headers) {
        // The start banner's file, once the program's log writer has made it.
        std::string log_name;
        wait_until([&] {
            for (const auto& entry : std::filesystem::directory_iterator(server_->data_dir() / "logs"))
                log_name = entry.path().filename().string();
            return !log_name.empty();
        });
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), headers.begin(), headers.end());
            return more;
        };
        return {
            request("POST", "/api/invoke", with({"Connection: close"}), R"({"cmd":"web_info"})").status,
            request("GET", "/api/state", with({"Connection: close"})).status,
            request("GET", "/api/logs/" + log_name, with({"Connection: close"})).status,
            request("GET", "/ws",
                    with({"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                          "Sec-WebSocket-Version: 13"}))
                .status,
        };
    }

    static WebServer* server_;
};
WebServer* WebHostE2eTest::server_ = nullptr;

TEST_F(WebHostE2eTest, NamesAnAttackerCanPointHereAndDoubledHeadersAreRefused) {
    const std::string p = port_text();
    struct Case {
        std::vector<std::string> headers;
        int status;
    };
    const Case cases[] = {
        {{"Host: attacker.example:" + p, "Origin: http://attacker.example:" + p}, 403},
        {{"Host: attacker.example:" + p}, 403},
        {{"Host: 127.0.0.1.nip.example:" + p, "Origin: http://127.0.0.1.nip.example:" + p}, 403},
        {{"Host: ATTACKER.EXAMPLE:" + p, "Origin: http://ATTACKER.EXAMPLE:" + p}, 403},
        {{"Host: attacker.example.:" + p, "Origin: http://attacker.example.:" + p}, 403},
        {{"Host: [::1]:" + p, "Origin: http://attacker.example:" + p}, 403},
        // Doubled headers, in both orders.
        {{"Host: attacker.example:" + p, "Host: 127.0.0.1:" + p, "Origin: http://attacker.example:" + p}, 400},
        {{"Host: 127.0.0.1:" + p, "Host: attacker.example:" + p, "Origin: http://127.0.0.1:" + p}, 400},
        {{"Host: 127.0.0.1:" + p, "Origin: http://attacker.example:" + p, "Origin: http://127.0.0.1:" + p}, 400},
        {{"Host: 127.0.0.1:" + p, "Origin: http://127.0.0.1:" + p, "Origin: http://attacker.example:" + p}, 400},
    };
    for (const auto& c : cases) {
        const auto statuses = guarded_statuses(c.headers);
        EXPECT_EQ(statuses, std::vector<int>(4, c.status)) << c.headers[0] << " / " << c.headers.back();
    }
    const auto refused = request("GET", "/api/state", {"Host: attacker.example:" + p, "Connection: close"});
    // It names where the client does open: the address the server is bound to.
    EXPECT_EQ(refused.body, "Request refused: the Host header does not name this station. Open the client at "
                            "http://127.0.0.1:" + p + "/; this machine's own name and localhost work as well.");
    // The page itself holds nothing of the station's and stays open.
    EXPECT_EQ(request("GET", "/", {"Host: attacker.example:" + p, "Connection: close"}).status, 200);
}

TEST_F(WebHostE2eTest, TheStationIsReachedByAddressAndByName) {
    const std::string p = port_text();
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    const std::string hosts[] = {"127.0.0.1:" + p, "[::1]:" + p, "localhost:" + p, "LocalHost:" + p,
                                 std::string(name) + ":" + p, "192.168.1.20:" + p};
    for (const auto& host : hosts) {
        EXPECT_EQ(guarded_statuses({"Host: " + host}), (std::vector<int>{200, 200, 200, 101})) << host;
        EXPECT_EQ(guarded_statuses({"Host: " + host, "Origin: http://" + host}), (std::vector<int>{200, 200, 200, 101}))
            << host;
    }
}

}  // namespace
}  // namespace vyr::test
