// Feeds a KISS stream of 100,000 UI frames from a fake TNC on 127.0.0.1
// through the receive loop of a KISS link (framing, the "KISS RX" raw log,
// the monitor event) into a recording sink, on a runtime of one thread, and
// reports frames per second. Target: at least 50,000 frames/s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "station/events.h"
#include "station/runtime.h"
#include "commands/tnc_commands.h"
#include "ax25/ax25.h"
#include "files/data_dir.h"
#include "files/settings_file.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"

int main() {
    using namespace vyr;
    constexpr std::size_t frames = 100000;
    constexpr double target = 50000.0;

    char folder[] = "/tmp/vyr-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    set_data_dir(folder);
    std::filesystem::create_directories(std::filesystem::path(folder) / "logs");
    set_log_dir(std::filesystem::path(folder) / "logs");
    // A station as it runs: with its settings file (read for every frame).
    auto settings = default_settings();
    settings.callsign = "QQ0AAA";
    if (save_settings_file(settings)) return 1;

    test::FakeKissTnc tnc;
    auto sink = std::make_shared<RecordingSink>();
    auto state = std::make_shared<AppState>();
    int status = 0;
    {
        Runtime rt(1);
        const auto connected =
            test::await_on(rt, kiss_connect(state, sink, "bench", "", "127.0.0.1", tnc.port(), "QQ0AAA", 0));
        if (!connected.is_ok() || !tnc.wait_for_clients(1)) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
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
        kiss_disconnect(*state, "bench");
    }
    std::filesystem::remove_all(folder);
    return status;
}
