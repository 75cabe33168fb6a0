#pragma once
// A fake KISS TNC for integration tests (see fake_tcp_server.h): records the
// KISS frames each client sends, cut by its own small deframer.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "support/fake_tcp_server.h"

namespace vyr::test {

struct FakeKissFrame {
    std::uint8_t command = 0;  // the byte after FEND (port and command)
    ByteVec data;              // unescaped
    bool operator==(const FakeKissFrame&) const = default;
};

// C0 00, escaped frame, C0: what a TNC sends for a received AX.25 frame.
inline ByteVec kiss_wrap(std::span<const std::uint8_t> frame, std::uint8_t command = 0) {
    ByteVec out{0xC0, command};
    for (auto b : frame) {
        if (b == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}

struct KissTestDeframer {
    using Frame = FakeKissFrame;
    ByteVec chunk;
    bool in_frame = false;

    void feed(std::span<const std::uint8_t> bytes, std::vector<FakeKissFrame>& out) {
        for (auto b : bytes) {
            if (b == 0xC0) {
                if (in_frame && !chunk.empty()) out.push_back(unescape());
                chunk.clear();
                in_frame = true;
            } else if (in_frame) {
                chunk.push_back(b);
            }
        }
    }

private:
    FakeKissFrame unescape() const {
        FakeKissFrame f{chunk[0], {}};
        for (std::size_t i = 1; i < chunk.size(); ++i) {
            if (chunk[i] == 0xDB && i + 1 < chunk.size()) {
                ++i;
                f.data.push_back(chunk[i] == 0xDC ? 0xC0 : chunk[i] == 0xDD ? 0xDB : chunk[i]);
            } else {
                f.data.push_back(chunk[i]);
            }
        }
        return f;
    }
};

class FakeKissTnc : public FakeTcpServer<KissTestDeframer> {
public:
    using FakeTcpServer::FakeTcpServer;
    bool send_data_frame(std::span<const std::uint8_t> ax25, int client = -1) { return send(kiss_wrap(ax25), client); }
};

}  // namespace vyr::test
