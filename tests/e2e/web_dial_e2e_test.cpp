// The built program dialling while the look-up of a TNC's name never
// answers, as when the name server is out of reach: a preloaded getaddrinfo
// makes one name hang, so no DNS server is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

std::string kiss_connect_body(const std::string& id, const std::string& host, std::uint16_t port) {
    return R"({"cmd":"kiss_connect","args":{"id":")" + id + R"(","label":"","host":")" + host + R"(","port":)" +
           std::to_string(port) + R"(,"callsign":"QQ0AAA","ssid":0}})";
}

// The program with the hanging look-up preloaded.
std::vector<std::string> with_hanging_lookup() { return preloading(VYR_HANGING_LOOKUP); }

// The operator's dial to an address literal is answered while the other
// dial's look-up waits; that dial is given up at its deadline with the
// sentence of a timeout, whatever the look-up does.
TEST(WebDialE2eTest, ALookUpThatNeverAnswersHoldsUpNoOtherDial) {
    WebServer server({}, with_hanging_lookup());
    ASSERT_TRUE(server.ready()) << server.run().err();
    const auto port = server.port();
    FakeKissTnc tnc;

    auto by_name = std::async(std::launch::async, [&] {
        return invoke(port, kiss_connect_body("named", "tnc.never-answers.invalid", tnc.port()), 30000);
    });
    ASSERT_TRUE(server.run().wait_for_output("looking up tnc.never-answers.invalid")) << server.run().out();

    const auto literal = invoke(port, kiss_connect_body("literal", "127.0.0.1", tnc.port()), 30000);
    EXPECT_EQ(literal.body, R"({"ok":true,"value":null})");
    EXPECT_EQ(by_name.wait_for(0s), std::future_status::timeout) << "the named dial was answered first";
    EXPECT_TRUE(tnc.wait_for_clients(1));

    const auto named = nlohmann::json::parse(by_name.get().body, nullptr, false);
    ASSERT_TRUE(named.is_object()) << named;
    EXPECT_EQ(named.value("error", ""), "No answer from tnc.never-answers.invalid:" + std::to_string(tnc.port()) +
                                            " (KISS) — the TNC may be off, on a different IP, or blocked by a "
                                            "firewall. (os error 110)");
}

}  // namespace
}  // namespace vyr::test
