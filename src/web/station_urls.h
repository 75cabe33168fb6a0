#pragma once
// The addresses a browser can open the client at, for the sentence that
// refuses a Host the station does not answer: a page opened under a name
// the router gave the machine ("radio.lan") must tell the operator which
// addresses do work instead of failing silently.
#include <string>
#include <vector>

namespace vyr {

// Where the server listens: the bound address as text ("0.0.0.0", "::",
// "192.168.1.20"), its port, and whether an IPv6 socket refuses IPv4.
struct ListeningAddress {
    std::string ip;
    unsigned short port = 0;
    bool v6_only = false;
};

// "http://IP:port/" for each address a browser can use: the bound address
// itself, or, bound to a wildcard, each of `interface_ips` of the families
// the socket takes. Addresses other than loopback come first, IPv4 before
// IPv6; IPv6 link-local addresses are left out (a browser cannot open them
// without their zone), and an address given twice is named once.
std::vector<std::string> client_urls(const ListeningAddress& bound, const std::vector<std::string>& interface_ips);

// The addresses of the machine's interfaces that are up, as text; empty
// when they cannot be read.
std::vector<std::string> interface_addresses();

// The server's own: read the interfaces at each call, since an address a
// router hands out late (DHCP) works as soon as it is there.
class StationUrls {
public:
    explicit StationUrls(ListeningAddress bound) : bound_(std::move(bound)) {}
    std::vector<std::string> now() const;

private:
    ListeningAddress bound_;
};

}  // namespace vyr
