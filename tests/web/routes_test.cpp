/*
 * Checks two steps of handling a request, both as plain calls on strings with no server running.
 * match_route turns method and target into a route, plus a ready answer when the request is
 * refused at once. foreign_origin_refusal takes such a route and compares the Origin header with
 * the Host header.
 */
#include "web/routes.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(RoutesTest, MatchesPathsExactlyAndFiltersMethods) {
    struct Case {
        const char* method;
        const char* target;
        WebRoute route;
        unsigned answer;  // 0: a handler runs
    };
    // A wrong method still reports the route it matched, together with the 405. Near misses such
    // as a trailing slash, an extra segment or other letter case are not errors here: they fall
    // through to Static. A query string does not take part in the match.
    const Case cases[] = {
        {"POST", "/api/invoke", WebRoute::Invoke, 0},
        {"GET", "/api/invoke", WebRoute::Invoke, 405},
        {"GET", "/api/state", WebRoute::State, 0},
        {"GET", "/api/state?x=1", WebRoute::State, 0},
        {"POST", "/api/state", WebRoute::State, 405},
        {"GET", "/api/logs", WebRoute::LogsIndex, 0},
        {"GET", "/api/logs/raw.log", WebRoute::LogFile, 0},
        {"HEAD", "/api/logs/raw.log", WebRoute::LogFile, 405},
        {"GET", "/ws", WebRoute::WebSocket, 0},
        {"GET", "/api/logs/", WebRoute::Static, 0},
        {"GET", "/api/logs/a/b", WebRoute::Static, 0},
        {"GET", "/API/state", WebRoute::Static, 0},
        {"GET", "/api/state/", WebRoute::Static, 0},
        {"POST", "/", WebRoute::Static, 405},
        {"GET", "/", WebRoute::Static, 0},
    };
    for (const auto& c : cases) {
        const auto match = match_route(c.method, c.target);
        EXPECT_EQ(match.route, c.route) << c.method << " " << c.target;
        EXPECT_EQ(match.answer ? match.answer->status : 0u, c.answer) << c.method << " " << c.target;
    }
}

TEST(RoutesTest, LogNameIsPercentDecodedAndMustBeText) {
    // Decoding must come after the path is split: %2F does not make a new segment, though a plain
    // slash there leads to Static. The slash then stands in log_name, and open_log_file refuses
    // such a name.
    EXPECT_EQ(match_route("GET", "/api/logs/a%2Fb.log").log_name, "a/b.log");
    // Malformed escapes are kept as sent: "zz" is not hexadecimal and "%4" is cut short.
    EXPECT_EQ(match_route("GET", "/api/logs/a%zz.log").log_name, "a%zz.log");
    EXPECT_EQ(match_route("GET", "/api/logs/a%4").log_name, "a%4");
    // %FF decodes to the single byte 0xFF, which cannot occur in UTF-8.
    const auto bad = match_route("GET", "/api/logs/%FF.log");
    ASSERT_TRUE(bad.answer);
    EXPECT_EQ(bad.answer->status, 400u);
    EXPECT_TRUE(bad.answer->body.starts_with("Invalid URL: "));
}

TEST(RoutesTest, ForeignOriginsAreRefusedOnApiRoutesOnly) {
    struct Case {
        const char* origin;  // nullptr: no Origin header
        const char* host;
        WebRoute route;
        bool refused;
    };
    const Case cases[] = {
        {nullptr, "127.0.0.1:8080", WebRoute::Invoke, false},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", WebRoute::Invoke, false},
        {"http://LOCALHOST:8080", "localhost:8080", WebRoute::State, false},
        {"http://station", "station:80", WebRoute::WebSocket, false},
        {"https://station", "station:443", WebRoute::WebSocket, false},
        {"http://[::1]:8080", "[::1]:8080", WebRoute::LogsIndex, false},
        {"http://evil.example", "127.0.0.1:8080", WebRoute::Invoke, true},
        {"http://127.0.0.1:9999", "127.0.0.1:8080", WebRoute::LogFile, true},
        {"https://127.0.0.1:8080", "127.0.0.1", WebRoute::WebSocket, true},
        {"null", "127.0.0.1:8080", WebRoute::Invoke, true},
        {"http://127.0.0.1:8080", "", WebRoute::Invoke, true},
        {"http://evil.example", "127.0.0.1:8080", WebRoute::Static, false},
    };
    for (const auto& c : cases) {
        // Presence is passed as its own flag because the text is empty when there is no header,
        // and a string must not be built from a null pointer.
        const auto refusal = foreign_origin_refusal(c.route, c.origin ? c.origin : "", c.origin != nullptr, c.host);
        EXPECT_EQ(refusal.has_value(), c.refused) << (c.origin ? c.origin : "-") << " " << c.host;
        if (refusal) {
            EXPECT_EQ(refusal->status, 403u);
        }
    }
}

}  // namespace
}  // namespace vyr
