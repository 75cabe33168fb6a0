// The embedded client served by the running program over HTTP.
#include <gtest/gtest.h>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "embedded/client_files.h"

namespace vyr::test {
namespace {

// A key with no embedded file yields an empty string, so a wrong key in a test shows up as a
// failed comparison with the reply's body, not as a read of an empty optional.
std::string embedded(std::string_view key) {
    const auto bytes = embedded_client_file(key);
    return bytes ? std::string(*bytes) : std::string();
}

TEST(StaticFilesE2eTest, ServesTheEmbeddedFilesWithTheirTypes) {
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    struct Case {
        std::string target;
        std::string key;  // whose bytes come back
        std::string type;
    };
    // The target and the key differ where the server maps one to the other: a query is dropped,
    // doubled slashes count as one, and a path that names no file gets the client page with status
    // 200, not 404. The .map file stands for a suffix without a type of its own.
    const Case cases[] = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/index.html?theme=light", "/index.html", "text/html; charset=utf-8"},
        {"/assets/index-BIhMyyXl.js", "/assets/index-BIhMyyXl.js", "text/javascript; charset=utf-8"},
        {"/assets/index-BIhMyyXl.js.map", "/assets/index-BIhMyyXl.js.map", "application/octet-stream"},
        {"//vyr-logo.png", "/vyr-logo.png", "image/png"},
        {"/assets//index-BIhMyyXl.js", "/assets/index-BIhMyyXl.js", "text/javascript; charset=utf-8"},
        {"/redx.png", "/redx.png", "image/png"},
        {"/vyr-icon.svg", "/vyr-icon.svg", "image/svg+xml"},
        {"/api/state/", "/index.html", "text/html; charset=utf-8"},
        {"/no/such/page", "/index.html", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const auto reply = http_get(server.port(), c.target);
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(reply.header("content-type"), c.type) << c.target;
        EXPECT_EQ(reply.header("cache-control"), "no-cache") << c.target;
        // Compared inside EXPECT_TRUE so that a mismatch prints the body's size and not the bytes
        // of an image or script.
        EXPECT_TRUE(reply.body == embedded(c.key)) << c.target << ": " << reply.body.size() << " bytes";
    }
}

TEST(StaticFilesE2eTest, KeepAliveGoesOnAfterAFileAnswer) {
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    TcpClient conn(server.port());
    ASSERT_TRUE(conn.connected());
    const std::string request = "GET /redx.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Both requests go out in one send, so the second may already be waiting while the file is
    // being sent. The second reply parses only if the first body ends exactly where its header
    // says.
    ASSERT_TRUE(conn.send_all(request + "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto first = read_reply(conn);
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body == embedded("/redx.png"));
    const auto second = read_reply(conn);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.header("content-type"), "application/json");
}

}  // namespace
}  // namespace vyr::test
