#include "entry/web_startup.h"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "station/runtime.h"
#include "embedded/version.h"
#include "entry/station_stop.h"
#include "entry/stop_signals.h"
#include "station/state.h"
#include "files/atomic_file.h"
#include "files/daily_log.h"
#include "files/data_dir.h"
#include "text/utf8.h"
#include "web/connection_slots.h"
#include "web/server.h"

namespace vyr {

std::optional<std::string> run_web(std::uint16_t port, const std::string& bind) {
    raise_descriptor_limit();
    const auto data = data_dir_fallback();
    set_data_dir(data);
    const auto logs = data / "logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    if (ec) return "Cannot create log folder " + utf8_lossy(logs.string()) + ": " + ec.message();
    set_log_dir(logs);

    append_log_line("raw", "=== Vyr Packet Desktop v" VYR_VERSION " started (headless web mode) ===");
    const std::string address = bind + ":" + std::to_string(port);
    const std::string url = "http://" + address + "/";
    // Written beside and renamed, so nothing planted at its name (a FIFO no
    // one reads) holds the start. A failed write is ignored: the file only
    // records where the client is.
    (void)write_text_atomic(data / "web-client.txt", url + "\n");
    append_log_line("raw", "web client: " + url);
    std::printf("Vyr Packet Desktop \xE2\x80\x94 web client\n  %s\n  serving %s (Ctrl-C to stop)\n", url.c_str(),
                data.c_str());
    std::fflush(stdout);

    StopSignals signals;
    std::optional<Runtime> runtime;
    try {
        runtime.emplace(kNetworkThreads);
    } catch (const std::exception& e) {
        return std::string("Cannot start async runtime: ") + e.what();
    }
    const auto state = std::make_shared<AppState>();
    // The server ends by itself only when it cannot serve; a stop signal
    // ends it otherwise, and that is a normal end.
    std::mutex ended_mutex;
    std::optional<std::string> server_error;
    const auto serving = spawn_serve_web(runtime->context(), address, state, std::make_shared<WebHub>(),
                                         {.listening = {}, .done = [&](std::optional<std::string> error) {
                                              {
                                                  std::lock_guard lock(ended_mutex);
                                                  server_error = std::move(error);
                                              }
                                              signals.wake();
                                          }});
    signals.wait();
    stop_station(runtime, *state, serving.get());
    std::lock_guard lock(ended_mutex);
    return server_error;
}

}  // namespace vyr
