/*
 * Checks how a listening address and a list of interface addresses become the URLs a browser can
 * open. The first test gives client_urls a fixed list, so its results do not depend on the
 * machine. The second uses the machine's real interfaces, so it looks only for loopback among
 * whatever else is there.
 */
#include "web/station_urls.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vyr {
namespace {

using Urls = std::vector<std::string>;

TEST(StationUrlsTest, NamesTheBoundAddressOrTheInterfacesAWildcardTakes) {
    const std::vector<std::string> interfaces{"127.0.0.1", "192.168.1.20", "::1", "fe80::1c2:3ff:fe44:5566",
                                              "2001:db8::20", "10.8.0.1", "192.168.1.20"};
    struct Case {
        const char* what;
        ListeningAddress bound;
        Urls urls;
    };
    const Case cases[] = {
        {"IPv4 wildcard: the IPv4 addresses, the LAN's first",
         {"0.0.0.0", 8080, false},
         {"http://192.168.1.20:8080/", "http://10.8.0.1:8080/", "http://127.0.0.1:8080/"}},
        {"IPv6 wildcard that takes IPv4 too",
         {"::", 9000, false},
         {"http://192.168.1.20:9000/", "http://10.8.0.1:9000/", "http://[2001:db8::20]:9000/",
          "http://127.0.0.1:9000/", "http://[::1]:9000/"}},
        {"IPv6-only wildcard", {"::", 9000, true}, {"http://[2001:db8::20]:9000/", "http://[::1]:9000/"}},
        {"one address", {"192.168.1.20", 8080, false}, {"http://192.168.1.20:8080/"}},
        {"loopback only", {"127.0.0.1", 8080, false}, {"http://127.0.0.1:8080/"}},
        {"one IPv6 address", {"2001:db8::20", 80, false}, {"http://[2001:db8::20]:80/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(client_urls(c.bound, interfaces), c.urls) << c.what;
    // A wildcard with no interfaces to stand for it gives an empty list, not a URL naming 0.0.0.0.
    EXPECT_EQ(client_urls({"0.0.0.0", 8080, false}, {}), Urls{}) << "interfaces that could not be read";
}

TEST(StationUrlsTest, TheMachinesLoopbackIsAmongItsInterfaces) {
    const auto ips = interface_addresses();
    EXPECT_NE(std::find(ips.begin(), ips.end(), "127.0.0.1"), ips.end());
    const auto urls = StationUrls({"0.0.0.0", 8080, false}).now();
    EXPECT_NE(std::find(urls.begin(), urls.end(), "http://127.0.0.1:8080/"), urls.end());
}

}  // namespace
}  // namespace vyr
