// Feeds 50,000 in-sequence I-frames of a connected session from a fake TNC
// on 127.0.0.1 into a KISS link's tab session, on a runtime of one thread,
// and reports frames per second: once without P (each frame restarts the
// delayed acknowledgement, T2) and once with P (each answered with RR at
// once). The connected-mode part of the receive path: the state table, its
// timers and the frames it sends. Then the board's case: a board user sends
// 50,000 lines of a message, each in an I-frame with P, which the board
// takes (the listener's routing, the board input, the pacing of the user)
// and the link answers with RR.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/station/kiss_link.h"
#include "commands/session_commands.h"
#include "files/settings_file.h"
#include "ax25/ax25.h"
#include "ax25/control.h"

namespace {

using namespace vyr;

// I-frames the station sent the user so far.
std::uint8_t iframes_to(test::FakeKissTnc& tnc, const std::string& call) {
    std::uint8_t n = 0;
    for (const auto& f : tnc.frames())
        if (const auto a = parse_ax25_frame(f.data); a && a->dest == call && (a->control & 1) == 0) ++n;
    return n;
}

bool board_user_bench(bench::KissBenchStation& station, std::size_t frames) {
    auto& tnc = station.tnc;
    auto settings = default_settings();
    settings.callsign = "QQ0AAA";
    settings.messageBoardEnabled = true;
    settings.messageBoardCallsign = "QQ0BRD";
    if (save_settings_file(settings)) return false;
    const auto send = [&](std::uint8_t control, const std::string& text) {
        tnc.send(test::kiss_wrap(build_frame("QQ0BRD", 1, "QQ0CCC", 0, control, text_bytes(text), {}, true)));
    };
    // Connected, into a message: each answer the board gives is taken.
    std::uint8_t ns = 0;
    std::uint8_t answered = 0;
    send(ctl_sabm_poll, "");
    for (const char* line : {"", "S ALL\r", "bench\r"}) {
        if (*line) {
            send(static_cast<std::uint8_t>(ctl_iframe(answered, ns) | kPollFinal), line);
            ns = next_seq(ns);
        }
        if (!test::wait_until([&] { return iframes_to(tnc, "QQ0CCC") > answered; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "the board did not answer\n");
            return false;
        }
        answered = iframes_to(tnc, "QQ0CCC");
    }
    test::ByteVec stream;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto text = "Line number " + std::to_string(i) + " of the message\r";
        const auto control = static_cast<std::uint8_t>(ctl_iframe(answered % 8, ns) | kPollFinal);
        ns = next_seq(ns);
        const auto wrapped = test::kiss_wrap(build_frame("QQ0BRD", 1, "QQ0CCC", 0, control, text_bytes(text), {}, true));
        stream.insert(stream.end(), wrapped.begin(), wrapped.end());
    }
    // Each frame is a monitor row, and so is the RR that answers it.
    const std::size_t expected = frames * 2;
    station.sink->clear();
    const auto start = std::chrono::steady_clock::now();
    tnc.send(stream);
    const bool all = test::wait_until([&] { return station.sink->size() >= expected; }, std::chrono::minutes(2));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("connected_session_bench: %zu I-frames of a board user with P (RR each) in %.3f s: %.0f frames/s\n",
                frames, seconds, static_cast<double>(frames) / seconds);
    return all;
}

}  // namespace

int main() {
    using namespace vyr;
    constexpr std::size_t frames = 50000;

    bench::KissBenchStation station("QQ0AAA");
    if (!station.ready()) return 1;
    auto& tnc = station.tnc;
    auto& sink = station.sink;
    auto& state = station.state;
    int status = 0;
    {
        Runtime rt(1);
        if (!station.connect(rt)) return 1;
        if (!ax25_connect(*state, sink, "bench", 0, "QQ0BBB", 0, "").is_ok()) return 1;
        tnc.send(test::kiss_wrap(build_frame("QQ0AAA", 0, "QQ0BBB", 0, ctl_ua_final, {}, {}, false)));
        if (!test::wait_until([&] { return !sink->named("session-connected").empty(); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "session not connected\n");
            return 1;
        }

        std::uint8_t ns = 0;
        for (const bool poll : {false, true}) {
            test::ByteVec stream;
            for (std::size_t i = 0; i < frames; ++i) {
                const auto text = "Line number " + std::to_string(i) + " of the benchmark\r";
                const auto control = static_cast<std::uint8_t>(ctl_iframe(0, ns) | (poll ? kPollFinal : 0));
                ns = next_seq(ns);
                const auto frame = build_frame("QQ0AAA", 0, "QQ0BBB", 0, control, text_bytes(text), {}, true);
                const auto wrapped = test::kiss_wrap(frame);
                stream.insert(stream.end(), wrapped.begin(), wrapped.end());
            }
            // Each frame is a monitor row and a "session-iframe"; with P also
            // the monitor row of our RR.
            const std::size_t expected = frames * (poll ? 3 : 2);
            sink->clear();
            const auto start = std::chrono::steady_clock::now();
            tnc.send(stream);
            const bool all = test::wait_until([&] { return sink->size() >= expected; }, std::chrono::minutes(2));
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("connected_session_bench: %zu I-frames %s in %.3f s: %.0f frames/s\n", frames,
                        poll ? "with P (RR each)" : "without P (T2 each)", seconds,
                        static_cast<double>(frames) / seconds);
            if (!all) status = 2;
        }

        if (!board_user_bench(station, frames)) status = 2;
        kiss_disconnect(*state, "bench");
    }
    return status;
}
