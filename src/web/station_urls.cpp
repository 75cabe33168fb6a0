/*
 * Works out the URLs under which the bound server can be reached. StationUrls::now() passes the
 * bound address to client_urls(), and for a wildcard also the addresses getifaddrs reports at that
 * moment. client_urls() keeps those the socket accepts, drops repeats, sorts them by usefulness to
 * another machine and formats each one. Addresses stay text throughout and are parsed again
 * wherever their family matters.
 */
#include "web/station_urls.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace vyr {
namespace {

enum class Family { None, V4, V6 };

// Text that parses as neither family gives None, which client_urls() drops from a wildcard's list.
Family family_of(const std::string& ip) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) return Family::V4;
    if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) return Family::V6;
    return Family::None;
}

bool is_loopback(const std::string& ip) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return ::inet_pton(AF_INET6, ip.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool is_v6_link_local(const std::string& ip) {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, ip.c_str(), &v6) == 1 && IN6_IS_ADDR_LINKLOCAL(&v6);
}

bool is_wildcard(const std::string& ip) { return ip == "0.0.0.0" || ip == "::"; }

std::string url_for(const std::string& ip, unsigned short port) {
    const std::string host = family_of(ip) == Family::V6 ? "[" + ip + "]" : ip;
    return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

std::vector<std::string> client_urls(const ListeningAddress& bound, const std::vector<std::string>& interface_ips) {
    std::vector<std::string> ips;
    if (!is_wildcard(bound.ip)) {
        ips.push_back(bound.ip);
    } else {
        const bool takes_v4 = bound.ip == "0.0.0.0" || !bound.v6_only;
        const bool takes_v6 = bound.ip == "::";
        for (const auto& ip : interface_ips) {
            const Family family = family_of(ip);
            if ((family == Family::V4 && takes_v4) || (family == Family::V6 && takes_v6 && !is_v6_link_local(ip)))
                if (std::find(ips.begin(), ips.end(), ip) == ips.end()) ips.push_back(ip);
        }
        // The LAN's addresses first, since a browser elsewhere needs one of
        // those; the order among equals stays as the system gave it.
        std::stable_sort(ips.begin(), ips.end(), [](const std::string& a, const std::string& b) {
            // Lower comes first: 0 for IPv4, 1 for IPv6, 2 for 127.x.x.x, 3 for ::1. Loopback
            // weighs 2 so that it lands behind both families of the other addresses.
            const auto rank = [](const std::string& ip) {
                return (is_loopback(ip) ? 2 : 0) + (family_of(ip) == Family::V6 ? 1 : 0);
            };
            return rank(a) < rank(b);
        });
    }
    std::vector<std::string> urls;
    for (const auto& ip : ips) urls.push_back(url_for(ip, bound.port));
    return urls;
}

std::vector<std::string> interface_addresses() {
    std::vector<std::string> ips;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return ips;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may report an interface without an address, so the pointer is tested before
        // its family is read.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        // Stays null for other families, such as link-layer entries, which are then skipped.
        const void* raw = nullptr;
        if (family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        if (raw && ::inet_ntop(family, raw, text, sizeof text)) ips.emplace_back(text);
    }
    ::freeifaddrs(list);
    return ips;
}

std::vector<std::string> StationUrls::now() const {
    // A specific bound address is its own answer, so the interfaces are read only for a wildcard.
    return client_urls(bound_, is_wildcard(bound_.ip) ? interface_addresses() : std::vector<std::string>{});
}

}  // namespace vyr
