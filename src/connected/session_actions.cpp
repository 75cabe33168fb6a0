#include "connected/session_actions.h"


#include "station/monitor.h"
#include "text/packet_text.h"
#include "ax25/ax25.h"
#include "connected/session_link.h"
#include "connected/session_timers.h"
#include "connected/session_watch.h"
#include "kiss/kiss_write.h"

namespace vyr {

namespace {

std::string call_text(const std::string& call, std::uint8_t ssid) {
    return ssid == 0 ? call : call + "-" + std::to_string(ssid);
}

struct Runner {
    Connection& conn;
    const ConnectionRef& cell;
    const AppHostPtr& host;
    const std::string& source_call;
    std::uint8_t source_ssid;
    const BoardWork* board;

    void operator()(const SendSupervisory& a) const {
        std::uint8_t control = ctl_rej(a.nr, a.f);
        if (!a.reject) {
            const Session* s = session_at(conn, a.slot);
            control = s ? receiver_state_control(*s, a.nr, a.f) : ctl_rr(a.nr, a.f);
        }
        const auto frame =
            build_frame(a.remote, a.remote_ssid, source_call, source_ssid, control, {}, a.via, false);
        write_and_echo(conn, *host, frame);
    }
    void operator()(const SendFrame& a) const { write_and_echo(conn, *host, a.bytes); }
    void operator()(const Retransmit& a) const {
        if (Session* s = session_at(conn, a.slot)) retransmit_outstanding(conn, *s, *host, source_call, source_ssid);
    }
    void operator()(const ClearLinkWork& a) const {
        if (Session* s = session_at(conn, a.slot)) clear_link_work(*s);
    }
    void operator()(const StartKeepalive& a) const {
        auto* held = keepalive_handle(conn, a.slot);
        if (!held) return;
        auto handle = spawn_keepalive_task(conn, cell, a.slot, host);
        if (!handle.valid()) return;
        // One keep-alive per session: a task being replaced stops instead of
        // polling beside the new one.
        abort_and_clear(*held);
        *held = std::move(handle);
    }
    void operator()(const CancelKeepalive& a) const {
        if (auto* held = keepalive_handle(conn, a.slot)) abort_and_clear(*held);
    }
    void operator()(const StartConnectWatch& a) const {
        Session* s = session_at(conn, a.slot);
        if (!s) return;
        if (auto handle = spawn_ua_watch_task(WatchKind::Connect, conn, cell, a.slot, host); handle.valid())
            s->connect_watch = std::move(handle);
    }
    void operator()(const RestartT1& a) const { start_t1(conn, cell, a.slot, host); }
    void operator()(const StopT1& a) const { stop_t1(conn, a.slot); }
    void operator()(const RestartDelayedAck& a) const {
        Session* s = session_at(conn, a.slot);
        if (!s) return;
        if (s->t2_task) s->t2_task->abort();
        s->t2_task.reset();
        if (auto handle = spawn_delayed_ack_task(conn, cell, a.slot, host); handle.valid())
            s->t2_task = std::move(handle);
    }
    void operator()(const StopDelayedAck& a) const {
        Session* s = session_at(conn, a.slot);
        if (!s || !s->t2_task) return;
        s->t2_task->abort();
        s->t2_task.reset();
    }
    void operator()(const EmitEvent& a) const { host->emit(a.event, a.payload); }
    void operator()(const BoardWelcome& a) const {
        if (board && board->welcome) board->welcome(conn, cell, a.slot, host, source_call, source_ssid);
    }
    void operator()(const FeedBoard& a) const {
        if (board && board->feed) board->feed(conn, cell, a.slot, a.text, host, source_call, source_ssid);
    }
    void operator()(const SendNext& a) const {
        send_next_iframe(a.slot, conn, cell, host, source_call, source_ssid);
        if (board && board->drained) board->drained(conn, cell, a.slot, host, source_call, source_ssid);
    }
};

}  // namespace

void execute_session_actions(std::vector<SessionAction>& actions, Connection& conn, const ConnectionRef& cell,
                             const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid,
                             const BoardWork* board) {
    auto list = std::move(actions);
    actions.clear();
    const Runner run{conn, cell, host, source_call, source_ssid, board};
    for (const auto& action : list) std::visit(run, action);
}

void send_next_iframe(SlotKey key, Connection& conn, const ConnectionRef& cell, const AppHostPtr& host,
                      const std::string& source_call, std::uint8_t source_ssid) {
    Session* s = session_at(conn, key);
    if (!s || s->outstanding || s->peer_busy || s->send_queue.empty()) return;
    std::string payload = std::move(s->send_queue.front());
    s->send_queue.pop_front();
    const std::uint8_t ns = s->vs;
    const auto wire = to_wire_text(payload);
    const auto frame = build_frame(s->remote, s->remote_ssid, source_call, source_ssid, ctl_iframe(s->vr, ns),
                                   text_bytes(wire), s->via, true);
    write_and_echo(conn, *host, frame);
    // A payload whose write failed still counts as sent: T1 retransmits it.
    if ((s = session_at(conn, key))) {
        s->outstanding = true;
        s->outstanding_ns = ns;
        s->outstanding_text = std::move(payload);
        s->vs = static_cast<std::uint8_t>((ns + 1) % 8);
    }
    start_t1(conn, cell, key, host);
}

void retransmit_outstanding(Connection& conn, Session& s, const AppHost& host, const std::string& source_call,
                            std::uint8_t source_ssid) {
    // Deliberate: an outstanding frame is sent again also when its text is
    // empty (it went out as a lone CR and still needs its acknowledgement).
    if (!s.outstanding) return;
    const auto wire = to_wire_text(s.outstanding_text);
    const auto frame = build_frame(s.remote, s.remote_ssid, source_call, source_ssid,
                                   ctl_iframe(s.vr, s.outstanding_ns), text_bytes(wire), s.via, true);
    if (kiss_write(conn, frame)) return;
    const auto from = call_text(source_call, source_ssid);
    const auto to = call_text(s.remote, s.remote_ssid);
    UnprotoFrame entry;
    entry.source = from;
    entry.dest = to;
    entry.info = s.outstanding_text;
    entry.formatted = from + ">" + to + ": " + s.outstanding_text;
    entry.frame_type = "I";
    entry.digis = s.via;
    entry.radio_header = "radio: fm " + from + " to " + to + " " + format_via(s.via) + "ctl I N(S)=" +
                         std::to_string(s.outstanding_ns) + " N(R)=" + std::to_string(s.vr) +
                         " pid=F0(Text) len " + std::to_string(wire.size());
    entry.raw_kiss_data = hex_dump(frame);
    entry.sent = true;
    unproto_frame_event(host, std::move(entry));
}

}  // namespace vyr
