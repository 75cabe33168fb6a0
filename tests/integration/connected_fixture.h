#pragma once
// A KISS link of the station to a fake TNC on 127.0.0.1, with the station's
// timers shortened through the link parameters, and a scripted remote
// station on the TNC's side of the wire. The test plays the remote: it reads
// what the station sent and answers with frames of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "station/event_sink.h"
#include "station/host.h"
#include "station/runtime.h"
#include "station/state.h"
#include "kiss/kiss_link.h"
#include "ax25/ax25.h"
#include "ax25/monitor_text.h"
#include "receive/kiss_rx.h"
#include "files/settings.h"
#include "files/settings_file.h"
#include "support/data_folder.h"
#include "support/fake_kiss_tnc.h"
#include "support/manual_clock.h"
#include "support/patience.h"

namespace vyr::test {

using namespace std::chrono_literals;

// Control bytes a remote sends: SABM and DISC with the poll bit, DM with
// the final bit, UA.
inline constexpr std::uint8_t SABM = 0x3F, UA = 0x73, DISC = 0x53, DM_F = 0x1F;

// Short link timers: tens of milliseconds instead of seconds.
inline LinkParams fast_params() {
    LinkParams p;
    p.t1_ms = 40;
    p.t2_ms = 20;
    p.t3_ms = 600000;
    p.ka_check_ms = 600000;
    p.max_packet = 250;
    p.n2_max = 3;
    return p;
}

// How long a test waits for what must come before it fails: long enough for
// a loaded two-core machine, and only ever spent when something is wrong.
inline constexpr std::chrono::milliseconds kPatience = 10000ms;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + patience(limit);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One station: its runtime, state, event sink and a link to its own fake TNC.
// Its session timers run on `clock`, which only moves when the test steps it
// (see support/manual_clock.h): a timer fires exactly when a test says so,
// never early or late because the machine is busy. A test of the whole
// protocol at speed (the soak) runs them on the steady clock instead.
enum class TimerClock { Manual, Steady };

class Station {
public:
    Station(const std::string& callsign, const LinkParams& params, std::uint8_t ssid = 0,
            TimerClock timers = TimerClock::Manual)
        : sink(std::make_shared<RecordingSink>()), host(app_host_from_sink(sink)) {
        namespace asio = boost::asio;
        const auto strand = new_link_strand(runtime.executor());
        auto socket = std::make_shared<asio::ip::tcp::socket>(strand);
        socket->connect({asio::ip::make_address("127.0.0.1"), tnc.port()});
        TncWriter writer(socket);
        Connection c = new_connection("L1", "link", tnc.host(), tnc.port(), TncProtocol::KISS, std::move(writer),
                                      callsign, ssid, host, params);
        c.strand = strand;
        if (timers == TimerClock::Manual) c.clock = clock;
        c.connected = true;
        c.kiss_link = std::make_shared<KissLink>(tnc.host(), tnc.port());
        cell = make_connection_cell(std::move(c));
        auto rx = spawn_kiss_rx_task(std::move(socket), cell, sink, "L1");
        {
            auto lock = cell->lock();
            cell->conn.rx_handle = rx;
        }
        state.connections.push_back(cell);
        tnc.wait_for_clients(1);
    }
    ~Station() {
        {
            auto lock = cell->lock();
            reset_tnc_state(cell->conn);
        }
        runtime.stop();
    }

    // Reads or changes the Connection under its lock.
    template <class F>
    auto with_conn(F&& f) {
        auto lock = cell->lock();
        return f(cell->conn);
    }
    SessionState tab_state(std::uint64_t tab) {
        return with_conn([&](Connection& c) { return c.sessions[tab].state; });
    }
    std::vector<RecordedEvent> events(const std::string& name) const { return sink->named(name); }
    bool wait_event(const std::string& name, std::size_t count = 1, std::chrono::milliseconds limit = kPatience) {
        return eventually([&] { return sink->named(name).size() >= count; }, limit);
    }

    // Waits for `sleepers` timer tasks to be armed, then steps the clock.
    void advance(std::chrono::milliseconds step, std::size_t sleepers = 1) {
        ASSERT_TRUE(clock->wait_for_sleepers(sleepers)) << "no timer armed to step past";
        clock->advance(step);
    }

    FakeKissTnc tnc;
    Runtime runtime{2};
    std::shared_ptr<RecordingSink> sink;
    AppHostPtr host;
    AppState state;
    ConnectionRef cell;
    // Last, so it goes first: the timers of tasks still asleep on it belong
    // to the runtime and must not outlive it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// The remote station's view of the wire.
class Remote {
public:
    Remote(FakeKissTnc& tnc, std::string call, std::uint8_t ssid = 0) : tnc_(tnc), call_(std::move(call)), ssid_(ssid) {}

    // Sends a frame to `to` as this remote.
    void send(const std::string& to, std::uint8_t to_ssid, std::uint8_t control, bool command,
              const std::string& info = "", std::vector<std::string> via = {}) {
        const auto frame = build_frame(to, to_ssid, call_, ssid_, control, text_bytes(info), via, command);
        tnc_.send(kiss_wrap(frame));
    }
    // Frames the station sent, decoded, in order.
    std::vector<Ax25Frame> heard() const {
        std::vector<Ax25Frame> out;
        for (const auto& f : tnc_.frames())
            if (f.command == 0)
                if (auto a = parse_ax25_frame(f.data)) out.push_back(*a);
        return out;
    }
    // Waits until a frame after the first `from` ones matches; returns it.
    std::optional<Ax25Frame> wait_for(const std::function<bool(const Ax25Frame&)>& pred, std::size_t from = 0,
                                      std::chrono::milliseconds limit = kPatience) {
        std::optional<Ax25Frame> found;
        eventually(
            [&] {
                const auto all = heard();
                for (std::size_t i = from; i < all.size(); ++i)
                    if (pred(all[i])) {
                        found = all[i];
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }
    std::size_t count() const { return heard().size(); }

private:
    FakeKissTnc& tnc_;
    std::string call_;
    std::uint8_t ssid_;
};

inline bool is_ctl(const Ax25Frame& f, std::uint8_t control) { return f.control == control; }
inline bool is_i(const Ax25Frame& f) { return (f.control & 1) == 0; }
inline std::uint8_t ns_of(const Ax25Frame& f) { return (f.control >> 1) & 7; }
inline std::uint8_t nr_of(const Ax25Frame& f) { return f.control >> 5; }
inline std::string info_of(const Ax25Frame& f) { return std::string(f.info.begin(), f.info.end()); }

// Writes the settings file the frame entry reads for every frame.
inline void write_settings(const std::function<void(AppSettings&)>& change) {
    AppSettings s = default_settings();
    change(s);
    ASSERT_FALSE(save_settings_file(s).has_value());
}

}  // namespace vyr::test
