// Command latency on a healthy KISS link, through the web mode's invoke
// endpoint, first alone and then while a second link's TNC has stopped
// reading and its writes are backed up.
//
// Target: the healthy link's latency is the same within noise (p99 with the
// stalled neighbour below twice the p99 alone plus 1 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "../tests/e2e/http_client.h"
#include "../tests/support/fake_kiss_tnc.h"
#include "station/state.h"
#include "files/data_dir.h"
#include "web/hub.h"
#include "web/server.h"

using namespace vyr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int samples = 500;
const std::string ok = R"({"ok":true,"value":null})";

std::string ui_body(const std::string& id, const std::string& text) {
    return R"({"cmd":"ax25_send_ui","args":{"connId":")" + id + R"(","dest":"CQ","destSsid":0,"text":")" + text +
           R"(","via":""}})";
}

bool connect(unsigned short port, const std::string& id, test::FakeKissTnc& tnc) {
    const auto reply = test::invoke(port, R"({"cmd":"kiss_connect","args":{"id":")" + id +
                                              R"(","label":"","host":"127.0.0.1","port":)" +
                                              std::to_string(tnc.port()) + R"(,"callsign":"N0CALL","ssid":0}})");
    return reply.body == ok && tnc.wait_for_clients(1);
}

// Latencies in ms of `samples` UI frames on the healthy link; empty on a failed command.
std::vector<double> measure(unsigned short port) {
    std::vector<double> out;
    for (int i = 0; i < samples; ++i) {
        const auto start = Clock::now();
        const auto reply = test::invoke(port, ui_body("good", "sample " + std::to_string(i)));
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply.body != ok) {
            std::fprintf(stderr, "command failed: %s\n", reply.body.c_str());
            return {};
        }
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

}  // namespace

int main() {
    char templ[] = "/tmp/vyr-bench-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    set_data_dir(templ);
    set_log_dir(templ);

    boost::asio::io_context ioc;
    std::promise<unsigned short> bound;
    spawn_serve_web(ioc, "127.0.0.1:0", std::make_shared<AppState>(), std::make_shared<WebHub>(),
                    {.listening = [&](unsigned short port) { bound.set_value(port); },
                     .done = [&](std::optional<std::string> error) {
                         if (error) std::fprintf(stderr, "%s\n", error->c_str());
                         ioc.stop();
                     }});
    // Two threads, as on a small machine: a command that waited on the
    // stalled link would take one of them.
    std::vector<std::thread> pool;
    for (int i = 0; i < 2; ++i) pool.emplace_back([&] { ioc.run(); });
    const auto port = bound.get_future().get();

    test::FakeKissTnc healthy;
    test::FakeKissTnc stalled(4096);
    if (!connect(port, "good", healthy) || !connect(port, "stuck", stalled)) {
        std::fprintf(stderr, "kiss_connect failed\n");
        return 1;
    }

    const auto alone = measure(port);

    // The neighbour's TNC stops reading; frames go to it until its socket's
    // buffers and its writer's queue are full.
    stalled.pause_reading(true);
    const std::string filler(8 * 1024, 'x');
    int flood = 0;
    for (; flood < 2000; ++flood)
        if (test::invoke(port, ui_body("stuck", filler)).body != ok) break;
    std::printf("stalled neighbour took %d frames of 8 KiB before its queue was full\n", flood);
    const auto with_stall = measure(port);

    if (alone.empty() || with_stall.empty()) return 1;
    const double p50a = percentile(alone, 0.5), p99a = percentile(alone, 0.99);
    const double p50s = percentile(with_stall, 0.5), p99s = percentile(with_stall, 0.99);
    std::printf("healthy link command latency over %d commands:\n", samples);
    std::printf("  alone:                  p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", p50a, p99a,
                *std::max_element(alone.begin(), alone.end()));
    std::printf("  with a stalled neighbour: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", p50s, p99s,
                *std::max_element(with_stall.begin(), with_stall.end()));
    const bool pass = p99s < 2 * p99a + 1.0;
    std::printf("%s (target: p99 with the stalled neighbour < 2 x p99 alone + 1 ms)\n", pass ? "PASS" : "FAIL");

    ioc.stop();
    for (auto& t : pool) t.join();
    std::filesystem::remove_all(templ);
    return pass ? 0 : 1;
}
