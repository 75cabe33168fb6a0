#pragma once
// The built program's station linked to a fake KISS TNC, as the floods and
// the crowded-LAN tests start it.
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "e2e/http_client.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {

// The test itself holds hundreds of sockets: its own soft limit goes up to
// its hard limit (the program's is set by prlimit).
inline void raise_own_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

inline std::string link_connect_body(const std::string& cmd, const std::string& id, std::uint16_t port) {
    return R"({"cmd":")" + cmd + R"(","args":{"id":")" + id + R"(","label":"","host":"127.0.0.1","port":)" +
           std::to_string(port) + R"(,"callsign":"QQ0AAA","ssid":0}})";
}

// Link "c1" to `tnc`, and the TNC sees the program connect.
inline bool connect_tnc(unsigned short port, FakeKissTnc& tnc) {
    return invoke(port, link_connect_body("kiss_connect", "c1", tnc.port())).body == R"({"ok":true,"value":null})" &&
           tnc.wait_for_clients(1);
}

}  // namespace vyr::test
