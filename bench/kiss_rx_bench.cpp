// Feeds a KISS stream of 100,000 UI frames from a fake TNC on 127.0.0.1
// through the receive loop of a KISS link (framing, the "KISS RX" raw log,
// the monitor event) into a recording sink, on a runtime of one thread, and
// reports frames per second. Target: at least 50,000 frames/s.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/station/kiss_link.h"
#include "ax25/ax25.h"

int main() {
    using namespace vyr;
    constexpr std::size_t frames = 100000;
    constexpr double target = 50000.0;

    // A station as it runs: with its settings file (read for every frame).
    bench::KissBenchStation station("QQ0AAA");
    if (!station.ready()) return 1;
    auto& tnc = station.tnc;
    auto& sink = station.sink;
    int status = 0;
    {
        Runtime rt(1);
        if (!station.connect(rt)) return 1;
        test::ByteVec stream;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto text = "Beacon number " + std::to_string(i) + " from the benchmark";
            const auto ui = build_ui_frame("QQ0BBB", 0, "QQ0CCC", static_cast<std::uint8_t>(i % 16),
                                           text_bytes(text), {});
            const auto wrapped = test::kiss_wrap(ui);
            stream.insert(stream.end(), wrapped.begin(), wrapped.end());
        }

        const auto start = std::chrono::steady_clock::now();
        tnc.send(stream);
        const bool all = test::wait_until([&] { return sink->size() >= frames; }, std::chrono::minutes(2));
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto received = sink->named(events::unproto_frame).size();
        const double rate = static_cast<double>(received) / seconds;
        std::printf("kiss_rx_bench: %zu frames (%zu bytes) in %.3f s: %.0f frames/s (target %.0f)\n", received,
                    stream.size(), seconds, rate, target);
        if (!all || rate < target) status = 2;
        kiss_disconnect(*station.state, "bench");
    }
    return status;
}
