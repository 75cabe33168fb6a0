#pragma once
// A fake AGWPE server for integration tests (see fake_tcp_server.h): records
// the AGWPE frames each client sends. Frames are cut and built by its own
// small code, independent of the station's, so a layout fault shows up here.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_tcp_server.h"

namespace vyr::test {

struct FakeAgwFrame {
    std::uint8_t port = 0;
    std::uint8_t kind = 0;
    std::uint8_t pid = 0;
    std::string from;  // call field up to its first NUL
    std::string to;
    std::vector<std::uint8_t> data;
    std::uint32_t user = 0;
    std::vector<std::uint8_t> wire;  // the whole frame as received

    std::string text() const { return std::string(data.begin(), data.end()); }
};

// A frame as an AGWPE server sends it: 36-byte header, little-endian DataLen.
inline std::vector<std::uint8_t> agw_server_frame(char kind, std::string_view from, std::string_view to,
                                                  std::string_view data, std::uint8_t pid = 0xF0) {
    std::vector<std::uint8_t> out(36 + data.size(), 0);
    out[4] = static_cast<std::uint8_t>(kind);
    out[6] = pid;
    std::copy_n(from.begin(), std::min<std::size_t>(from.size(), 10), out.begin() + 8);
    std::copy_n(to.begin(), std::min<std::size_t>(to.size(), 10), out.begin() + 18);
    const auto n = static_cast<std::uint32_t>(data.size());
    out[28] = static_cast<std::uint8_t>(n);
    out[29] = static_cast<std::uint8_t>(n >> 8);
    out[30] = static_cast<std::uint8_t>(n >> 16);
    out[31] = static_cast<std::uint8_t>(n >> 24);
    std::copy(data.begin(), data.end(), out.begin() + 36);
    return out;
}

struct AgwTestDeframer {
    using Frame = FakeAgwFrame;
    std::vector<std::uint8_t> pending;

    void feed(std::span<const std::uint8_t> bytes, std::vector<FakeAgwFrame>& out) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        while (pending.size() >= 36) {
            const std::uint32_t len = u32(&pending[28]);
            if (pending.size() < 36 + static_cast<std::size_t>(len)) return;
            FakeAgwFrame f;
            const std::uint8_t* h = pending.data();
            f.port = h[0];
            f.kind = h[4];
            f.pid = h[6];
            f.from = call(h + 8);
            f.to = call(h + 18);
            f.user = u32(h + 32);
            f.data.assign(h + 36, h + 36 + len);
            f.wire.assign(h, h + 36 + len);
            out.push_back(std::move(f));
            pending.erase(pending.begin(), pending.begin() + 36 + len);
        }
    }

private:
    static std::uint32_t u32(const std::uint8_t* p) {
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    static std::string call(const std::uint8_t* p) {
        const auto* end = std::find(p, p + 10, std::uint8_t{0});
        return std::string(p, end);
    }
};

class FakeAgwServer : public FakeTcpServer<AgwTestDeframer> {
public:
    using FakeTcpServer::FakeTcpServer;
    bool send_frame(char kind, std::string_view from, std::string_view to, std::string_view data = {},
                    std::uint8_t pid = 0xF0, int client = -1) {
        return send(agw_server_frame(kind, from, to, data, pid), client);
    }
};

}  // namespace vyr::test
