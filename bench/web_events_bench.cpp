// Events from a fake KISS TNC to browsers in web mode: events per second delivered to
// 10 WebSocket clients, and the latency from the TNC's write to each
// client's receipt, while an 11th client stops reading (it must get the
// fell-behind notice without slowing the others).
//
// Targets: at least 20,000 events/s; p99 latency below 5 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "e2e/http_client.h"
#include "support/fake_kiss_tnc.h"
#include "station/state.h"
#include "ax25/ax25.h"
#include "files/data_dir.h"
#include "web/hub.h"
#include "web/server.h"

using namespace vyr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int reading_clients = 10;
constexpr int paced_events = 10000;      // latency phase: 2 s at 5,000/s
constexpr int paced_rate = 5000;
constexpr int burst_events = 100000;     // throughput phase: as fast as the source can

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The send time travels in the event's text: "T<ns> #<seq>".
std::int64_t stamp_of(const std::string& text) {
    const auto at = text.find("\"info\":\"T");
    if (at == std::string::npos) return -1;
    return std::strtoll(text.c_str() + at + 9, nullptr, 10);
}

struct ClientResult {
    std::vector<std::int64_t> latencies_ns;
    int received = 0;
    int missed_notices = 0;
};

// Reads until `expected` event texts arrived or nothing came for 2 s.
ClientResult read_events(test::WsClient& ws, int expected) {
    ClientResult result;
    result.latencies_ns.reserve(expected);
    while (result.received < expected) {
        auto text = ws.next_text(2000);
        if (!text) break;
        const auto stamp = stamp_of(*text);
        if (stamp < 0) {
            if (text->find("Browser fell behind") != std::string::npos) ++result.missed_notices;
            continue;
        }
        result.latencies_ns.push_back(now_ns() - stamp);
        ++result.received;
    }
    return result;
}

struct Phase {
    double seconds = 0;
    std::vector<std::int64_t> latencies_ns;
    int min_received = 0;
    int notices = 0;
};

template <class Source>
Phase run_phase(unsigned short port, int events, Source&& source) {
    std::vector<std::unique_ptr<test::WsClient>> clients;
    for (int i = 0; i < reading_clients; ++i) {
        clients.push_back(std::make_unique<test::WsClient>(port));
        clients.back()->next_text();  // snapshot
    }
    std::vector<std::future<ClientResult>> readers;
    for (auto& c : clients)
        readers.push_back(std::async(std::launch::async, [&ws = *c, events] { return read_events(ws, events); }));
    const auto start = Clock::now();
    source(events);
    Phase phase;
    phase.min_received = events;
    for (auto& r : readers) {
        auto result = r.get();
        phase.min_received = std::min(phase.min_received, result.received);
        phase.notices += result.missed_notices;
        phase.latencies_ns.insert(phase.latencies_ns.end(), result.latencies_ns.begin(), result.latencies_ns.end());
    }
    phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return phase;
}

double percentile_ms(std::vector<std::int64_t>& v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return static_cast<double>(v[k]) / 1e6;
}

}  // namespace

int main() {
    char templ[] = "/tmp/vyr-bench-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    set_data_dir(templ);
    set_log_dir(templ);

    boost::asio::io_context ioc;
    auto hub = std::make_shared<WebHub>();
    std::promise<unsigned short> bound;
    spawn_serve_web(ioc, "127.0.0.1:0", std::make_shared<AppState>(), hub,
                    {.listening = [&](unsigned short port) { bound.set_value(port); },
                     .done = [&](std::optional<std::string> error) {
                         if (error) std::fprintf(stderr, "%s\n", error->c_str());
                         ioc.stop();
                     }});
    std::vector<std::thread> pool;
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
    const auto port = bound.get_future().get();

    // The TNC: connected through the invoke endpoint like a browser would.
    test::FakeKissTnc tnc;
    const auto connected = test::invoke(port, R"({"cmd":"kiss_connect","args":{"id":"bench","label":"","host":"127.0.0.1","port":)" +
                                                  std::to_string(tnc.port()) + R"(,"callsign":"N0CALL","ssid":0}})");
    if (connected.body != R"({"ok":true,"value":null})" || !tnc.wait_for_clients(1)) {
        std::fprintf(stderr, "kiss_connect failed: %s\n", connected.body.c_str());
        return 1;
    }
    int seq = 0;
    // One KISS-framed UI frame whose text carries the time of the TNC's write.
    auto frame = [&] {
        const std::string info = "T" + std::to_string(now_ns()) + " #" + std::to_string(++seq);
        return test::kiss_wrap(build_ui_frame("BEACON", 0, "N0TNC", 0, text_bytes(info), {}));
    };

    // The stalled client: connected, snapshot read, then it reads nothing.
    test::WsClient idle(port);
    idle.next_text();

    auto paced = run_phase(port, paced_events, [&](int n) {
        const auto start = Clock::now();
        // Ten frames every half millisecond: the rate of a very busy channel,
        // arriving in the small bursts a TCP link delivers.
        for (int i = 0; i < n; i += 10) {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(1'000'000'000LL * i / paced_rate));
            test::ByteVec block;
            for (int k = i; k < std::min(n, i + 10); ++k) {
                const auto f = frame();
                block.insert(block.end(), f.begin(), f.end());
            }
            tnc.send(block);
        }
    });
    auto burst = run_phase(port, burst_events, [&](int n) {
        // Frames leave the TNC in blocks of 50, as a busy channel's would.
        for (int i = 0; i < n; i += 50) {
            test::ByteVec block;
            for (int k = i; k < std::min(n, i + 50); ++k) {
                const auto f = frame();
                block.insert(block.end(), f.begin(), f.end());
            }
            tnc.send(block);
        }
    });

    // The idle client now reads: what its socket buffers held, then the notice.
    bool notice = false;
    while (auto text = idle.next_text(2000))
        if (text->find("Browser fell behind") != std::string::npos) {
            notice = true;
            break;
        }

    const double p50 = percentile_ms(paced.latencies_ns, 0.50);
    const double p99 = percentile_ms(paced.latencies_ns, 0.99);
    const double paced_rate_seen = paced.min_received / paced.seconds;
    const double burst_rate = burst.min_received / burst.seconds;
    std::printf("web events to %d WebSocket clients (+1 stalled):\n", reading_clients);
    std::printf("  paced %d events at %d/s: every client got %d, %.0f events/s, latency p50 %.3f ms, p99 %.3f ms\n",
                paced_events, paced_rate, paced.min_received, paced_rate_seen, p50, p99);
    std::printf("  burst %d events: slowest client got %d in %.3f s = %.0f events/s per client, %d fell-behind notices\n",
                burst_events, burst.min_received, burst.seconds, burst_rate, burst.notices);
    std::printf("  stalled client got the fell-behind notice: %s\n", notice ? "yes" : "NO");
    const bool ok = p99 < 5.0 && paced.min_received == paced_events && burst_rate >= 20000 && notice;
    std::printf("%s (targets: >= 20000 events/s, p99 < 5 ms, notice to the stalled client)\n", ok ? "PASS" : "FAIL");

    ioc.stop();
    for (auto& t : pool) t.join();
    std::filesystem::remove_all(templ);
    return ok ? 0 : 1;
}
