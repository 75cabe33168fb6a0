// Two frames the station writes one right behind the other, as a TNC sees
// them: a remote's SABM to the board is answered with UA and then the
// board's greeting in an I-frame, both written in one step. Reports the time
// from the UA's arrival at a fake TNC on 127.0.0.1 to the greeting's, over
// 20 connects. The link is dialled as the program dials it (kiss_connect),
// on a runtime of one thread.
//
// The remote leaves with DISC after each greeting and calls again as soon
// as the UA to its DISC has arrived, as on a busy channel where the TNC
// hands the station a frame right after it took one. A TCP receiver that
// answers that quickly is taken for an interactive one and delays its
// acknowledgements (about 40 ms on Linux) to carry them on its next answer;
// a socket that holds a small write back while the one before it is
// unacknowledged (Nagle's algorithm) shows that delay as the gap.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/station/kiss_link.h"
#include "ax25/ax25.h"
#include "ax25/control.h"

namespace {

using namespace vyr;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr std::uint8_t kSabm = 0x3F, kUa = 0x73, kDisc = 0x53;

// The first frame after the first `from` that the station sent to the remote
// and that matches; its index.
template <class Pred>
std::optional<std::size_t> wait_frame(test::FakeKissTnc& tnc, std::size_t from, Pred pred) {
    std::optional<std::size_t> found;
    test::wait_until(
        [&] {
            const auto frames = tnc.frames();
            for (std::size_t i = from; i < frames.size(); ++i) {
                const auto f = parse_ax25_frame(frames[i].data);
                if (frames[i].command == 0 && f && f->dest == "QQ0BBB" && pred(*f)) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10));
    return found;
}

void send_to_board(test::FakeKissTnc& tnc, std::uint8_t control) {
    tnc.send(test::kiss_wrap(build_frame("QQ0BRD", 1, "QQ0BBB", 0, control, {}, {}, true)));
}

}  // namespace

int main() {
    bench::KissBenchStation station("QQ0AAA", [](AppSettings& s) {
        s.messageBoardEnabled = true;
        s.messageBoardCallsign = "QQ0BRD";
        s.messageBoardSsid = 1;
    });
    if (!station.ready()) return 1;
    auto& tnc = station.tnc;
    std::vector<double> gaps_ms;
    {
        Runtime rt(1);
        if (!station.connect(rt)) return 1;
        for (int round = 0; round < kRounds; ++round) {
            const auto from = tnc.frames().size();
            send_to_board(tnc, kSabm);
            const auto ua = wait_frame(tnc, from, [](const Ax25Frame& f) { return f.control == kUa; });
            const auto greeting =
                ua ? wait_frame(tnc, *ua + 1, [](const Ax25Frame& f) { return (f.control & 1) == 0; }) : std::nullopt;
            if (!greeting) {
                std::fprintf(stderr, "round %d: no UA and greeting\n", round);
                return 1;
            }
            const auto arrivals = tnc.arrivals();
            gaps_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[*greeting] - arrivals[*ua]).count());
            const auto before_disc = tnc.frames().size();
            send_to_board(tnc, kDisc);
            if (!wait_frame(tnc, before_disc, [](const Ax25Frame& f) { return f.control == kUa; })) {
                std::fprintf(stderr, "round %d: DISC not answered\n", round);
                return 1;
            }
        }
        kiss_disconnect(*station.state, "bench");
    }
    std::sort(gaps_ms.begin(), gaps_ms.end());
    std::printf("frame_pair_bench: UA to greeting at the TNC over %d connects: median %.3f ms, min %.3f ms, "
                "max %.3f ms\n",
                kRounds, gaps_ms[gaps_ms.size() / 2], gaps_ms.front(), gaps_ms.back());
    return 0;
}
