#pragma once
// Browsers as the program sees them: WebSocket clients on "/ws" read by a
// few threads, each received "unproto-frame" event timed against the send
// stamp the benchmark TNC put in its text.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/station/tnc.h"
#include "e2e/http_client.h"

namespace vyr::bench {

struct CaseReceipts {
    std::vector<std::int64_t> latencies_ns;  // every client's, every frame of the case
    std::uint64_t lost = 0;                  // frames of the case a client never got
    std::uint64_t behind_notices = 0;        // fell-behind notices during the case
};

class Browsers {
public:
    Browsers(unsigned short port, int count) {
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<Client>(port);
            if (!client->ws.open() || !client->ws.next_text()) continue;  // the snapshot comes first
            clients_.push_back(std::move(client));
        }
        const int readers = std::min<int>(4, static_cast<int>(clients_.size()));
        for (int r = 0; r < readers; ++r)
            threads_.emplace_back([this, r, readers] { read_loop(r, readers); });
    }
    ~Browsers() {
        running_ = false;
        for (auto& t : threads_) t.join();
    }
    Browsers(const Browsers&) = delete;
    Browsers& operator=(const Browsers&) = delete;

    int connected() const { return static_cast<int>(clients_.size()); }

    // Until every client has the frame `last`, or nothing new came for 2 s.
    void wait_for(std::uint64_t last) {
        auto progress = received_total();
        auto quiet_since = Clock::now();
        while (!std::all_of(clients_.begin(), clients_.end(), [&](const auto& c) { return c->newest >= last; })) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (const auto now = received_total(); now != progress) {
                progress = now;
                quiet_since = Clock::now();
            } else if (Clock::now() - quiet_since > std::chrono::seconds(2)) {
                return;
            }
        }
    }

    // What the clients got of frames first..last; forgets what it reports.
    CaseReceipts take(std::uint64_t first, std::uint64_t last) {
        CaseReceipts out;
        for (auto& c : clients_) {
            std::lock_guard lock(c->mutex);
            std::uint64_t got = 0;
            for (const auto& [seq, latency] : c->receipts) {
                if (seq < first || seq > last) continue;
                ++got;
                out.latencies_ns.push_back(latency);
            }
            out.lost += (last - first + 1) - std::min(got, last - first + 1);
            out.behind_notices += c->behind_notices;
            c->receipts.clear();
            c->behind_notices = 0;
        }
        return out;
    }

private:
    struct Client {
        explicit Client(unsigned short port) : ws(port) {}
        test::WsClient ws;
        std::mutex mutex;
        std::vector<std::pair<std::uint64_t, std::int64_t>> receipts;  // sequence, latency
        std::uint64_t behind_notices = 0;
        std::atomic<std::uint64_t> newest{0};
        std::atomic<std::uint64_t> count{0};
    };

    std::uint64_t received_total() const {
        std::uint64_t total = 0;
        for (const auto& c : clients_) total += c->count;
        return total;
    }

    static void record(Client& c, const std::string& text, std::int64_t at) {
        if (text.find("fell behind") != std::string::npos) {
            std::lock_guard lock(c.mutex);
            ++c.behind_notices;
            return;
        }
        const auto info = text.find("\"info\":\"T");
        if (info == std::string::npos) return;
        char* end = nullptr;
        const auto stamp = std::strtoll(text.c_str() + info + 9, &end, 10);
        if (end == nullptr || end[0] != ' ' || end[1] != '#') return;
        const auto seq = std::strtoull(end + 2, nullptr, 10);
        {
            std::lock_guard lock(c.mutex);
            c.receipts.emplace_back(seq, at - stamp);
        }
        c.count.fetch_add(1);
        if (seq > c.newest) c.newest = seq;
    }

    // Reader r of n takes every n-th client.
    void read_loop(int r, int n) {
        std::vector<Client*> mine;
        for (std::size_t i = static_cast<std::size_t>(r); i < clients_.size(); i += static_cast<std::size_t>(n))
            mine.push_back(clients_[i].get());
        std::vector<pollfd> fds;
        for (auto* c : mine) fds.push_back({c->ws.fd(), POLLIN, 0});
        while (running_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            const auto at = now_ns();
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                while (auto text = mine[i]->ws.next_text(0)) record(*mine[i], *text, at);
                if (fds[i].revents & (POLLHUP | POLLERR)) fds[i].fd = -1;  // closed: its losses show in take()
            }
        }
    }

    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::thread> threads_;
    std::atomic<bool> running_{true};
};

}  // namespace vyr::bench
