/*
 * Prepares the data and log folders, announces the client's URL, then serves on threads sharing
 * one io_context while the caller blocks. The folders come first because the URL file is written
 * into them. The server's done callback stores the outcome and stops the context, which releases
 * the threads and lets that outcome be returned.
 */
#include "lib/web_startup.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "logs/daily_log.h"
#include "logs/data_dir.h"
#include "logs/utf8.h"
#include "web/server.h"

namespace vyr {

std::optional<std::string> run_web(std::uint16_t port, const std::string& bind) {
    const auto data = data_dir_fallback();
    set_data_dir(data);
    const auto logs = data / "logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    if (ec) return "Cannot create log folder " + utf8_lossy(logs.string()) + ": " + ec.message();
    set_log_dir(logs);

    append_log_line("raw", "=== Vyr Packet Desktop v0.11.38 started (headless web mode) ===");
    const std::string address = bind + ":" + std::to_string(port);
    const std::string url = "http://" + address + "/";
    {
        // A failed write is ignored: the file only records where the client is.
        std::ofstream file(data / "web-client.txt", std::ios::binary | std::ios::trunc);
        file << url << '\n';
    }
    append_log_line("raw", "web client: " + url);
    std::printf("Vyr Packet Desktop \xE2\x80\x94 web client\n  %s\n  serving %s (Ctrl-C to stop)\n", url.c_str(),
                data.c_str());
    std::fflush(stdout);

    // hardware_concurrency may return 0 when unknown; 0 or 1 gives 2, 8 stays 8.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    // Optional so that construction can fail inside the try while the context outlives it.
    std::optional<boost::asio::io_context> ioc;
    try {
        ioc.emplace(static_cast<int>(threads));
    } catch (const std::exception& e) {
        return std::string("Cannot start async runtime: ") + e.what();
    }
    std::optional<std::string> result;
    {
        auto hub = std::make_shared<WebHub>();
        std::shared_ptr<AppState> state;
        // Must precede run(), which returns at once on a context without work.
        spawn_serve_web(*ioc, address, std::move(state), std::move(hub),
                        {.listening = {}, .done = [&](std::optional<std::string> error) {
                             result = std::move(error);
                             ioc->stop();
                         }});
    }
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread also runs the context: 8 threads means 7 workers.
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&] { ioc->run(); });
    ioc->run();
    // After the joins no handler can still be writing the result.
    for (auto& worker : workers) worker.join();
    return result;
}

}  // namespace vyr
