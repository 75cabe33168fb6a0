/*
 * Checks which Host header values the web server accepts as naming this station, and what a
 * refused request is told. The tests go from the plain yes-or-no answer of is_station_host,
 * through host_refusal, which combines it with the route and the header counts, to the sentence a
 * refused user reads. Name sets and URLs are built inside each test, so nothing is shared; the
 * last test alone depends on the machine it runs on, as it reads the real host name.
 */
#include "web/host_guard.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(HostGuardTest, AnswersIpLiteralsLocalhostAndTheMachinesNamesOnly) {
    StationNames names;
    // One mixed-case full name is all that is registered, yet the table also expects "station" and
    // "STATION.local" to match, so adding a name must cover its first label, alone and under
    // .local, in either case.
    names.add("Station.Example.LAN");
    struct Case {
        const char* host;
        bool station;
    };
    // The port is optional but must be a number in range when a colon is present. A name may end
    // in one dot, an IPv4 address may not, and IPv6 needs its brackets.
    const Case cases[] = {
        {"127.0.0.1:8080", true},
        {"192.168.1.20:8080", true},
        {"192.168.1.20", true},
        {"[::1]:8080", true},
        {"[::1]", true},
        {"[fe80::1]:80", true},
        {"localhost:8080", true},
        {"LOCALHOST", true},
        {"localhost.:8080", true},
        {"station:8080", true},
        {"STATION.local:8080", true},
        {"station.example.lan:8080", true},
        {"station.example.lan.", true},
        // Names an attacker can point at the station.
        {"attacker.example:8080", false},
        {"attacker.example.:8080", false},
        {"ATTACKER.EXAMPLE", false},
        {"127.0.0.1.nip.example:8080", false},
        {"station.attacker.example", false},
        {"localhost.attacker.example", false},
        {"sub.localhost", false},
        // Not a host at all, or a broken port.
        {"", false},
        {":8080", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:80a", false},
        {"127.0.0.1:99999", false},
        {"127.0.0.1.", false},
        {"::1", false},
        {"[::1", false},
        {"[not-an-address]:80", false},
        {"[::1]x", false},
        {"localhost..", false},
        {".", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_station_host(c.host, names), c.station) << '"' << c.host << '"';
}

TEST(HostGuardTest, DuplicatesAreRefusedEverywhereForeignHostsOffTheStaticPage) {
    StationNames names;
    const StationUrls urls({"192.168.1.20", 8080, false});
    struct Case {
        WebRoute route;
        std::size_t hosts;
        std::size_t origins;
        const char* host;
        unsigned status;  // 0: no refusal
    };
    // A repeated Host or Origin gives 400 on the routes tried here, the static page included, even
    // when the host itself is good. A foreign or absent host gives 403, but the static page is
    // still served under a foreign one.
    const Case cases[] = {
        {WebRoute::Invoke, 1, 1, "127.0.0.1:8080", 0},
        {WebRoute::Invoke, 2, 1, "127.0.0.1:8080", 400},
        {WebRoute::State, 1, 2, "127.0.0.1:8080", 400},
        {WebRoute::Static, 2, 0, "127.0.0.1:8080", 400},
        {WebRoute::Invoke, 0, 0, "", 403},
        {WebRoute::State, 1, 0, "attacker.example", 403},
        {WebRoute::LogsIndex, 1, 0, "attacker.example", 403},
        {WebRoute::LogFile, 1, 0, "attacker.example", 403},
        {WebRoute::WebSocket, 1, 0, "attacker.example", 403},
        {WebRoute::Static, 1, 0, "attacker.example", 0},
    };
    for (const auto& c : cases) {
        const auto refusal = host_refusal(c.route, c.hosts, c.origins, c.host, names, urls);
        EXPECT_EQ(refusal ? refusal->status : 0u, c.status) << c.host << " hosts " << c.hosts << " origins " << c.origins;
        if (refusal) {
            EXPECT_TRUE(refusal->body.starts_with("Request refused: ")) << refusal->body;
        }
        // Only the 403 has to offer a working address; the 400 cases are checked for status and
        // opening words alone.
        if (refusal && refusal->status == 403) {
            EXPECT_NE(refusal->body.find("http://192.168.1.20:8080/"), std::string::npos) << refusal->body;
        }
    }
}

TEST(HostGuardTest, TheRefusalNamesTheAddressesThatWork) {
    const std::string head = "Request refused: the Host header does not name this station. Open the client ";
    struct Case {
        std::vector<std::string> urls;
        std::string rest;
    };
    const Case cases[] = {
        {{}, "by the station's IP address, by this machine's name or as localhost."},
        {{"http://127.0.0.1:8080/"}, "at http://127.0.0.1:8080/; this machine's own name and localhost work as well."},
        {{"http://192.168.1.20:8080/", "http://127.0.0.1:8080/"},
         "at http://192.168.1.20:8080/ or http://127.0.0.1:8080/; this machine's own name and localhost work as well."},
        {{"http://192.168.1.20:8080/", "http://10.8.0.1:8080/", "http://127.0.0.1:8080/"},
         "at http://192.168.1.20:8080/, http://10.8.0.1:8080/ or http://127.0.0.1:8080/; this machine's own name and "
         "localhost work as well."},
    };
    for (const auto& c : cases) EXPECT_EQ(foreign_host_sentence(c.urls), head + c.rest);
}

TEST(HostGuardTest, TheMachinesOwnNameIsKnownAtOnce) {
    // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
    // it off.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const auto names = this_machine_names();
    EXPECT_TRUE(is_station_host(std::string(host) + ":8080", *names)) << host;
}

}  // namespace
}  // namespace vyr
