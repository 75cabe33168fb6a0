#pragma once
// The stations a transcript is made of (integration/link_transcript.h): a
// KISS link to a fake TNC whose timers run on a stepped clock, and an AGWPE
// link to a fake server, each with its saves held until the test runs them.
// Every step is played and then settled: a marker frame through the receive
// loop shows its frames were handled, the deadlines the clock reached are
// handled, and a marker written through the link's writer shows what was
// written before it has arrived.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ax25/ax25.h"
#include "ax25/control.h"
#include "ax25/session_machine.h"
#include "commands/agw_commands.h"
#include "commands/connection_lookup.h"
#include "commands/session_commands.h"
#include "files/settings.h"
#include "files/settings_file.h"
#include "integration/link_transcript.h"
#include "kiss/kiss_link.h"
#include "receive/kiss_rx.h"
#include "station/host.h"
#include "station/runtime.h"
#include "station/state.h"
#include "station/tcp_connect.h"
#include "support/fake_agw_server.h"
#include "support/fake_kiss_tnc.h"
#include "support/held_work.h"
#include "support/manual_clock.h"

namespace vyr::test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kSettleLimit = 20000ms;

// Events as the transcript shows them; the markers' own only say how far
// the receive loop has got.
class TranscriptSink final : public EventSink {
public:
    void emit(std::string_view event, const Json& payload) noexcept override {
        try {
            const std::string text = payload.dump();
            std::lock_guard lock(mutex_);
            if (const auto at = text.find(kSyncMark); at != std::string::npos) {
                synced_ = std::stoul(text.substr(at + kSyncMark.size()));
                changed_.notify_all();
                return;
            }
            if (is_marker(text)) return;
            lines_.push_back(std::string(event) + " " + shortened(payload).dump());
            ++counts_[std::string(event)];
            changed_.notify_all();
        } catch (...) {
        }
    }

    bool wait_synced(std::size_t marker) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kSettleLimit, [&] { return synced_ >= marker; });
    }
    bool wait_for(const std::string& event, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kSettleLimit, [&] { return counts_[event] >= count; });
    }
    void record(Transcript& t) {
        std::lock_guard lock(mutex_);
        for (; seen_ < lines_.size(); ++seen_) t.line("event", lines_[seen_]);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t synced_ = 0;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
    std::map<std::string, std::size_t> counts_;
};

inline void save_station_settings(const std::string& callsign, bool board, const std::string& board_call,
                                  std::uint8_t board_ssid) {
    AppSettings s = default_settings();
    s.callsign = callsign;
    s.messageBoardEnabled = board;
    s.messageBoardCallsign = board_call;
    s.messageBoardSsid = board_ssid;
    ASSERT_FALSE(save_settings_file(s).has_value());
}

// A remote station on a KISS link, played by the test one frame at a time:
// it numbers its I-frames, takes the station's in sequence and remembers
// what the station last acknowledged.
class Peer {
public:
    Peer(FakeKissTnc& tnc, std::string call, std::string to, std::uint8_t to_ssid)
        : tnc_(tnc), call_(std::move(call)), to_(std::move(to)), to_ssid_(to_ssid) {}

    // `repeated`: the first digipeater has repeated it (its H bit set).
    void frame(std::uint8_t control, bool command, const std::string& info = {}, std::vector<std::string> via = {},
               bool repeated = false) {
        auto bytes = build_frame(to_, to_ssid_, call_, 0, control, text_bytes(info), via, command);
        if (repeated && !via.empty()) bytes[20] |= 0x80;
        ASSERT_TRUE(tnc_.send(kiss_wrap(bytes)));
    }
    // A new link: the sequence numbers start again.
    void reset() { vs = vr = acked = told = 0; }
    void sabm() {
        frame(ctl_sabm_poll, true);
        reset();
    }
    void ua() { frame(ctl_ua_final, false); }
    void disc() { frame(ctl_disc_poll, true); }
    void dm() { frame(ctl_dm_final, false); }
    // A line as an I-frame N(S) = V(S), acknowledging what it took unless
    // it holds its acknowledgements back.
    void line(const std::string& text, bool poll = true, std::vector<std::string> via = {}, bool repeated = false) {
        if (acknowledging) told = vr;
        frame(static_cast<std::uint8_t>(ctl_iframe(told, vs) | (poll ? kPollFinal : 0)), true, text + "\r",
              std::move(via), repeated);
        vs = next_seq(vs);
    }
    void rr(bool pf = false, bool command = false) {
        frame(ctl_rr(vr, pf), command);
        told = vr;
    }
    void rnr() {
        frame(ctl_rnr(vr, false), false);
        told = vr;
    }
    void rej(std::uint8_t nr) { frame(ctl_rej(nr, false), false); }
    // The I-frames after the one the station acknowledged last go again.
    void rewind() { vs = acked; }

    // A frame the station sent.
    void take(const Ax25Frame& f) {
        if (f.dest != call_ || f.source != to_ || f.source_ssid != to_ssid_) return;
        const auto c = decode_control(f.control);
        if (c.is_i() || c.is_s()) acked = c.nr;
        if (c.is(Supervisory::RNR)) busy = true;
        if (c.is(Supervisory::RR) || c.is(Supervisory::REJ)) busy = false;
        if (c.is_i() && c.ns == vr) {
            vr = next_seq(vr);
            text.append(f.info.begin(), f.info.end());
        }
    }
    bool owes_acknowledgement() const { return vr != told; }

    std::uint8_t vs = 0, vr = 0;
    std::uint8_t acked = 0;  // N(R) the station sent last
    std::uint8_t told = 0;   // N(R) this peer sent last
    bool busy = false;       // the station's last word on its receiver was RNR
    bool acknowledging = true;  // false: its I-frames acknowledge nothing new
    std::string text;        // what the station sent, in sequence

private:
    FakeKissTnc& tnc_;
    std::string call_;
    std::string to_;
    std::uint8_t to_ssid_;
};

// The steps both stations are played with, each settled before the next:
// a marker through the receive loop (settle_heard), a marker through the
// link's writer (settle_written), then what came is recorded. `Station`
// holds the link (`cell`, declared before its runtime goes) and what only
// its transport knows: send_sync, write_marker_out with written_after and
// text_of, record_air.
template <class Station>
class Scene {
public:
    // Frames from the air, handled.
    void heard(std::string_view title, const std::function<void()>& send, bool bulk = false) {
        t_.step(title, bulk);
        and_heard(send);
    }
    // The same step without a heading, for one that goes on.
    void and_heard(const std::function<void()>& send) {
        send();
        settle_heard();
        settle_written();
        record();
    }
    // An operator's command and its answer.
    void command(std::string_view title, const std::function<CommandResult()>& run) {
        t_.step(title);
        const auto r = run();
        t_.line("answer", r.is_ok() ? std::string("ok") : "error " + r.error());
        settle_written();
        record();
    }
    // The saves waiting now written, and what they resumed.
    void saves(std::string_view title) {
        t_.step(title);
        EXPECT_GT(work.pending(), 0u) << "no save waited";
        while (work.pending()) work.run_all();
        if (connected()) {
            settle_heard();
            settle_written();
        }
        record();
    }
    void record() {
        station().record_air();
        sink_->record(t_);
        logs_.record(t_, last_sync_);
    }

    bool connected() {
        auto lock = station().cell->lock();
        return station().cell->conn.connected;
    }
    template <class F>
    auto with_conn(F&& f) {
        auto lock = station().cell->lock();
        return f(station().cell->conn);
    }
    EventSinkPtr sink_ptr() const { return sink_; }
    TranscriptSink& sink() { return *sink_; }

    HeldWork work;

protected:
    Scene(Transcript& t, const std::filesystem::path& logs) : t_(t), logs_(logs) {}
    ~Scene() = default;

    void settle_heard() {
        const auto n = ++markers_;
        last_sync_ = std::string(kSyncMark) + std::to_string(n);
        station().send_sync(last_sync_);
        ASSERT_TRUE(sink_->wait_synced(n)) << "the receive loop did not get to " << last_sync_;
    }
    // A marker through the link's writer, and every frame written before it
    // taken off the TNC's side.
    void settle_written() {
        const std::string text = std::string(kWriteMark) + std::to_string(++markers_);
        ASSERT_TRUE(station().write_marker_out(text).is_ok());
        for (;;) {
            const auto fresh = station().written_after(written_seen_, kSettleLimit);
            ASSERT_FALSE(fresh.empty()) << text << " was not written";
            for (const auto& f : fresh) {
                ++written_seen_;
                if (Station::text_of(f).find(text) != std::string::npos) return;
            }
        }
    }

    Transcript& t_;
    std::shared_ptr<TranscriptSink> sink_ = std::make_shared<TranscriptSink>();

private:
    Station& station() { return static_cast<Station&>(*this); }

    LogsSeen logs_;
    std::size_t markers_ = 0;
    std::size_t written_seen_ = 0;  // frames the TNC's side has taken up to the last write marker
    std::string last_sync_;  // the text of the last marker sent through the receive loop
};

// The station QQ0AAA (board QQ0BRD-1) on a KISS link whose timers run on a
// stepped clock.
class KissScene : public Scene<KissScene> {
public:
    KissScene(Transcript& t, const std::filesystem::path& logs, const LinkParams& params) : Scene(t, logs) {
        namespace asio = boost::asio;
        const auto strand = new_link_strand(runtime_.executor());
        auto socket = std::make_shared<asio::ip::tcp::socket>(strand);
        socket->connect({asio::ip::make_address("127.0.0.1"), tnc.port()});
        TncTimings timings;
        timings.read_retry_pause = 20ms;
        Connection c = new_connection("L1", "link", tnc.host(), tnc.port(), TncProtocol::KISS, TncWriter(socket),
                                      "QQ0AAA", 0, host_, params, timings);
        c.strand = strand;
        c.clock = clock;
        c.connected = true;
        c.kiss_link = std::make_shared<KissLink>(tnc.host(), tnc.port());
        c.post_blocking = work.poster();
        cell = make_connection_cell(std::move(c));
        auto rx = spawn_kiss_rx_task(std::move(socket), cell, sink_, "L1");
        {
            auto lock = cell->lock();
            cell->conn.rx_handle = rx;
        }
        state.connections.push_back(cell);
        EXPECT_TRUE(tnc.wait_for_clients(1));
    }
    ~KissScene() {
        {
            auto lock = cell->lock();
            cell->conn.post_blocking = nullptr;
            reset_tnc_state(cell->conn);
        }
        runtime_.stop();
    }

    Peer peer(const std::string& call, const std::string& to, std::uint8_t to_ssid) {
        return Peer(tnc, call, to, to_ssid);
    }
    void watch(Peer& p) { peers_.push_back(&p); }

    // The clock stepped on, once every session's timer task sleeps on it,
    // and what came due handled.
    void time(std::string_view title, std::chrono::milliseconds step) {
        t_.step(title);
        std::size_t timed = 0;
        {
            auto lock = cell->lock();
            for (const auto& s : cell->conn.sessions) timed += next_deadline(s).has_value();
            for (const auto& s : cell->conn.incoming_sessions) timed += s && next_deadline(*s).has_value();
        }
        ASSERT_TRUE(clock->wait_for_sleepers(timed)) << "a timer task did not go to sleep";
        clock->advance(step);
        settle_timers();
        settle_written();
        record();
    }
    // The clock stepped on until a task sleeping on it (not a session's
    // timer) writes a frame holding `control`; stepped again should that
    // task not have been asleep yet.
    void time_until_written(std::string_view title, std::chrono::milliseconds step, std::uint8_t control) {
        t_.step(title);
        for (int tries = 0;; ++tries) {
            ASSERT_LT(tries, 100) << "nothing wrote the frame";
            clock->advance(step);
            if (written(control, 200ms)) break;
        }
        settle_written();
        record();
    }
    // Every peer acknowledges what it took, step after step, until the
    // station sends it nothing more.
    void acknowledge_all(std::string_view title, bool bulk = false) {
        t_.step(title, bulk);
        for (int guard = 0; guard < 100000; ++guard) {
            Peer* owing = nullptr;
            for (Peer* p : peers_)
                if (p->owes_acknowledgement()) owing = p;
            if (!owing) return;
            and_heard([&] { owing->rr(); });
        }
        ADD_FAILURE() << "the station never stopped sending";
    }

    void send_sync(const std::string& text) {
        ASSERT_TRUE(tnc.send(kiss_wrap(build_ui_frame("QQ9MON", 0, "QQ9SYN", 0, text_bytes(text), {}))));
    }
    CommandResult write_marker_out(const std::string& text) {
        return ax25_send_ui(cell, sink_ptr(), "QQ9MON", 0, text, "");
    }
    auto written_after(std::size_t seen, std::chrono::milliseconds limit) { return tnc.frames_after(seen, limit); }
    template <class Frame>
    static std::string text_of(const Frame& f) { return std::string(f.data.begin(), f.data.end()); }
    void record_air() {
        for (const auto& f : tnc.frames_after(air_seen_, 0ms)) {
            ++air_seen_;
            const std::string bytes(f.data.begin(), f.data.end());
            if (is_marker(bytes)) continue;
            t_.line("air", "kiss " + std::to_string(f.command) + " " + ax25_shown(f.data));
            if (const auto a = parse_ax25_frame(f.data))
                for (Peer* p : peers_) p->take(*a);
        }
    }

private:
    void settle_timers() {
        const bool handled = eventually_true([&] {
            auto lock = cell->lock();
            const auto now = cell->conn.clock->now();
            const auto due = [&](const Session& s) {
                const auto next = next_deadline(s);
                return next && *next <= now;
            };
            for (const auto& s : cell->conn.sessions)
                if (due(s)) return false;
            for (const auto& s : cell->conn.incoming_sessions)
                if (s && due(*s)) return false;
            return true;
        });
        ASSERT_TRUE(handled) << "a deadline the clock reached was not handled";
    }
    // Whether a frame holding `control` reaches the TNC within `limit`.
    bool written(std::uint8_t control, std::chrono::milliseconds limit) {
        return eventually_true(
            [&] {
                for (const auto& f : tnc.frames_after(air_seen_, 0ms)) {
                    const auto a = parse_ax25_frame(f.data);
                    if (a && a->control == control) return true;
                }
                return false;
            },
            limit);
    }
    template <class Pred>
    static bool eventually_true(Pred pred, std::chrono::milliseconds limit = kSettleLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::vector<Peer*> peers_;
    std::size_t air_seen_ = 0;

public:
    FakeKissTnc tnc;

private:
    Runtime runtime_{2};
    AppHostPtr host_ = app_host_from_sink(sink_);

public:
    AppState state;
    ConnectionRef cell;
    // Last, so it goes first: the timers asleep on it belong to the runtime.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// The station N0CALL (board BBS-1) on an AGWPE link to a fake server.
class AgwScene : public Scene<AgwScene> {
public:
    AgwScene(Transcript& t, const std::filesystem::path& logs) : Scene(t, logs) {
        TncTimings timings;
        timings.read_retry_pause = 20ms;
        std::optional<CommandResult> result;
        boost::asio::co_spawn(
            runtime_.executor(),
            [&]() -> boost::asio::awaitable<void> {
                result.emplace(co_await agw_connect(state, sink_ptr(), "L1", "AGW", server.host(), server.port(),
                                                    "N0CALL", 0, timings));
            },
            boost::asio::use_future)
            .get();
        EXPECT_TRUE(result && result->is_ok());
        cell = find_connection(*state, "L1");
        auto lock = cell->lock();
        cell->conn.post_blocking = work.poster();
    }
    ~AgwScene() {
        {
            auto lock = cell->lock();
            cell->conn.post_blocking = nullptr;
        }
        remove_connection(*state, "L1");
        runtime_.stop();
    }

    void send(char kind, const std::string& from, const std::string& to, const std::string& data = {}) {
        ASSERT_TRUE(server.send_frame(kind, from, to, data));
    }

    void send_sync(const std::string& text) { ASSERT_TRUE(server.send_frame('E', "", "", text)); }
    CommandResult write_marker_out(const std::string& text) {
        return agw_send_ui(cell, sink_ptr(), "QQ9MON", 0, text, "");
    }
    auto written_after(std::size_t seen, std::chrono::milliseconds limit) { return server.frames_after(seen, limit); }
    template <class Frame>
    static std::string text_of(const Frame& f) { return f.text(); }
    void record_air() {
        for (const auto& f : server.frames_after(air_seen_, 0ms)) {
            ++air_seen_;
            if (is_marker(f.text())) continue;
            t_.line("agw", std::string(1, static_cast<char>(f.kind)) + " port " + std::to_string(f.port) + " pid " +
                               std::to_string(f.pid) + " " + escaped(f.from) + ">" + escaped(f.to) + " " +
                               shown(f.text()));
        }
    }

private:
    std::size_t air_seen_ = 0;

public:
    FakeAgwServer server;

private:
    Runtime runtime_{2};

public:
    AppStateRef state = std::make_shared<AppState>();
    ConnectionRef cell;
};

}  // namespace vyr::test
