/*
 * Drives one session's link through a received frame: handle_session_frame builds a short-lived
 * Machine that dispatches on the session's state, changes the link record at once and collects
 * what must follow as actions. Nothing is sent here; replies, retransmissions and board input
 * leave as entries of the shared SessionOutput, in the order they were queued. The handlers share
 * one set of steps for acknowledgements, REJ, I-frames and starting over with a SABM. The free
 * functions below them check N(R), tell the peer about our own busy state, and turn received bytes
 * into display text.
 */
#include "ax25/session_machine.h"

#include <algorithm>
#include <cctype>

#include "ax25/control.h"
#include "ax25/link_steps.h"
#include "ax25/monitor_text.h"
#include "text/white_space.h"
#include "text/packet_text.h"

namespace vyr {

namespace {

// The values of one received frame the link layer looks at.
struct FrameView : Control {
    bool command = false;

    // Only the source address's C bit decides: clear means command, set means response. The
    // destination's C bit is not consulted.
    explicit FrameView(const Ax25Frame& f) : Control(decode_control(f.control)), command(f.source_c == 0) {}
    bool rr_or_rnr() const { return is(Supervisory::RR) || is(Supervisory::RNR); }
};

// One session handling one frame; the operations named after the link
// layer's procedures.
class Machine {
public:
    Machine(LinkRecord& s, const Ax25Frame& f, const SessionContext& ctx, SessionOutput& out)
        : s_(s), f_(f), v_(f), ctx_(ctx), out_(out) {}

    // The session's events go where the output takes reports; its actions
    // follow everything before, a link reset's ClearLinkWork first.
    void run();

private:
    bool from_remote() const { return f_.source == s_.remote && f_.source_ssid == s_.remote_ssid; }
    bool to_us() const { return f_.dest == ctx_.local_call && f_.dest_ssid == ctx_.local_ssid; }
    bool addressed() const { return from_remote() && to_us(); }

    void on_disconnected();
    void on_awaiting_connect();
    void on_connected();
    void on_awaiting_disconnect();
    void on_timer_recovery();

    void act(SessionAction action) { actions_.push_back(std::move(action)); }
    // The frame is built here, from the link record as it stands at this moment, so a later change
    // in the same handler does not alter it.
    void queue_frame(std::uint8_t control, bool command) { act(SendFrame{frame_to_remote(s_, ctx_, control, command)}); }
    void queue_ua_response() { queue_frame(ctl_ua_final, false); }
    void queue_dm_answer() { queue_frame(ctl_dm(v_.pf), false); }
    void queue_rr_response() { queue_supervisory(false, true); }
    // `f` becomes the F bit, so it must be set only when a poll is being answered. V(R) is copied
    // now; callers that accept an I-frame must advance V(R) first.
    void queue_supervisory(bool reject, bool f) {
        act(SendSupervisory{reject, s_.key(), s_.remote_ssid, s_.vr, f, s_.remote, s_.via, ctx_.local_call,
                            ctx_.local_ssid});
    }
    void answer_poll_with_rr() {
        // The RR carries V(R) as its N(R), so it also delivers an acknowledgement still waiting
        // for T2.
        s_.ack_pending = false;
        queue_rr_response();
    }
    void start_keepalive() { vyr::start_keepalive(s_, ctx_); }
    void touch() { s_.last_activity = ctx_.now; }
    void emit(std::string_view name, Json payload) { report(s_, out_, name, std::move(payload)); }
    void emit_connected() {
        emit(events::session_connected,
             Json{{"tab", s_.tab}, {"remote", s_.remote}, {"remote_ssid", s_.remote_ssid}});
    }

    void close_session(std::string_view reason);
    void process_ack(std::uint8_t nr);
    void handle_rr_rnr(std::uint8_t nr);
    void handle_rej(bool f_response);
    void handle_iframe();
    void reestablish_link();
    void back_to_connected() {
        s_.state = SessionState::Connected;
        touch();
        start_keepalive();
    }

    LinkRecord& s_;
    const Ax25Frame& f_;
    const FrameView v_;
    const SessionContext& ctx_;
    SessionOutput& out_;
    // Held apart from the output until run() ends, because whether ClearLinkWork must precede them
    // is known only after the handler has finished.
    std::vector<SessionAction> actions_;  // this session's actions of this frame
    bool link_reset_ = false;

    // The link variables, the send queue and T1, T2 and the watch go at
    // once; the runtime drops the session's board input before any other
    // action of this frame for it runs, as if done here.
    void reset_link() {
        reset_link_variables(s_);
        link_reset_ = true;
    }
};

void Machine::run() {
    switch (s_.state) {
        case SessionState::Disconnected: on_disconnected(); break;
        case SessionState::AwaitingConnect: on_awaiting_connect(); break;
        case SessionState::Connected: on_connected(); break;
        case SessionState::AwaitingDisconnect: on_awaiting_disconnect(); break;
        case SessionState::TimerRecovery: on_timer_recovery(); break;
    }
    // Since this goes ahead of the session's own actions, a handler may queue its UA before or
    // after calling reset_link() with the same result.
    if (link_reset_) out_.actions.push_back(ClearLinkWork{s_.key()});
    for (auto& action : actions_) out_.actions.push_back(std::move(action));
}

void Machine::on_disconnected() {
    if (v_.is(Unnumbered::SABM) && s_.incoming && addressed()) {
        // The SABM gets neither UA nor DM from this session, and the session stays "Disconnected".
        if (!s_.direct_chat && !ctx_.board_available) return;
        // Deliberate: a station that connects again starts with clean link
        // variables, not with what its previous link left behind.
        reset_link();
        queue_ua_response();
        s_.state = SessionState::Connected;
        touch();
        if (!s_.direct_chat) act(BoardWelcome{s_.key()});
        return;
    }
    // dm_sent lives in the shared output, so several disconnected sessions handling the same frame
    // produce one DM between them. A caller found in address_list gets none from here.
    if ((v_.is(Unnumbered::SABM) || v_.is(Unnumbered::DISC)) && addressed() && !out_.dm_sent &&
        !address_in_list({f_.source, f_.source_ssid}, ctx_.address_list)) {
        out_.dm_sent = true;
        act(SendFrame{{build_frame(f_.source, f_.source_ssid, ctx_.local_call, ctx_.local_ssid, ctl_dm(v_.pf), {}, {},
                                   false),
                       std::nullopt}});
    }
}

// Only a UA or DM with F set answers our SABM; without F they are ignored and the watch goes on. A
// SABM from the peer is acknowledged, yet the session still waits for the UA to its own.
void Machine::on_awaiting_connect() {
    if (!v_.is_u() || !addressed()) return;
    if (v_.is(Unnumbered::DISC)) {
        queue_dm_answer();
    } else if (v_.is(Unnumbered::SABM)) {
        queue_ua_response();
    } else if (v_.is(Unnumbered::UA) && v_.pf) {
        s_.state = SessionState::Connected;
        // This also stops the watch that would otherwise repeat the SABM. The keep-alive is
        // started afterwards, on the cleared link.
        reset_link();
        touch();
        start_keepalive();
        emit_connected();
    } else if (v_.is(Unnumbered::DM) && v_.pf) {
        close_session("Connection rejected (DM)");
    }
}

void Machine::on_connected() {
    // A DM carrying our callsign as source and the remote's as destination ends the session too.
    // Only the callsigns are compared here, not the SSIDs.
    if (v_.is(Unnumbered::DM) && !from_remote() && f_.dest == s_.remote && f_.source == ctx_.local_call) {
        close_session("Remote disconnected (DM)");
        return;
    }
    if (!from_remote()) return;
    // Done before the to_us() test, so a frame the remote sends to another station also counts as
    // a sign of life.
    touch();
    if (!to_us()) return;
    if (v_.is(Unnumbered::DM)) {
        close_session("Remote disconnected (DM)");
    } else if (v_.is(Unnumbered::SABM)) {
        queue_ua_response();
        reset_link();
        touch();
        emit_connected();
    } else if (v_.is(Unnumbered::DISC)) {
        queue_ua_response();
        close_session("Remote disconnected");
    } else if (v_.is(Unnumbered::FRMR)) {
        reestablish_link();
        touch();
    } else if (v_.rr_or_rnr()) {
        s_.peer_busy = v_.is(Supervisory::RNR);
        // Answered before N(R) is looked at, so the RR precedes whatever that leads to: the next
        // queued payload, or a SABM when N(R) is invalid.
        if (v_.command && v_.pf) answer_poll_with_rr();
        handle_rr_rnr(v_.nr);
    } else if (v_.is(Supervisory::REJ)) {
        handle_rej(false);
    } else if (v_.is_i()) {
        handle_iframe();
    }
}

void Machine::on_awaiting_disconnect() {
    if (!addressed()) return;
    if (v_.is(Unnumbered::UA) || v_.is(Unnumbered::DM)) {
        enter_disconnected(s_, out_, "Disconnected", {.clear_link = true});
    } else if ((v_.is_i() || v_.is_s()) && v_.pf) {
        queue_frame(ctl_dm_final, false);
    }
}

void Machine::on_timer_recovery() {
    if (!addressed()) return;
    touch();
    if (v_.is(Unnumbered::DM)) {
        close_session("Remote disconnected (DM)");
    } else if (v_.is(Unnumbered::SABM)) {
        queue_ua_response();
        reset_link();
        back_to_connected();
        emit_connected();
    } else if (v_.is(Unnumbered::DISC)) {
        queue_ua_response();
        close_session("Remote disconnected");
    } else if (v_.rr_or_rnr()) {
        s_.peer_busy = v_.is(Supervisory::RNR);
        // A response with F set is the answer to our poll, and its N(R) tells whether the frame in
        // flight arrived.
        if (!v_.command && v_.pf) {
            if (v_.nr == s_.vs) {
                s_.retry_count = 0;
                back_to_connected();
                // Must follow back_to_connected(), since process_ack() stops T1 only when the
                // state is already "Connected".
                process_ack(v_.nr);
            } else if (nr_is_valid(s_, v_.nr)) {
                // A valid N(R) other than V(S) means a frame is still unacknowledged: with N(S) =
                // 3 in flight and V(S) = 4, N(R) = 3 asks for frame 3 again. The state stays
                // "TimerRecovery" and retry_count is kept, so the attempts go on counting.
                act(Retransmit{s_.key()});
                arm_t1(s_, ctx_);
            } else {
                reestablish_link();
            }
        } else {
            // A frame that does not answer our poll can still end recovery, because
            // handle_rr_rnr() returns to "Connected" when N(R) equals V(S).
            if (v_.command && v_.pf) answer_poll_with_rr();
            handle_rr_rnr(v_.nr);
        }
    } else if (v_.is(Supervisory::REJ)) {
        handle_rej(v_.pf && !v_.command);
    } else if (v_.is_i()) {
        handle_iframe();
    }
}

void Machine::close_session(std::string_view reason) { enter_disconnected(s_, out_, reason, {}); }

// Called once the state the frame leaves the session in is set: back in
// "Connected" nothing is in flight any more and T1 stops before the next
// queued payload restarts it; in "TimerRecovery" T1 keeps timing the poll.
void Machine::process_ack(std::uint8_t nr) {
    s_.outstanding = false;
    s_.outstanding_text.clear();
    emit(events::session_ack, Json{{"tab", s_.tab}, {"nr", nr}});
    if (s_.state == SessionState::Connected) s_.deadlines.t1.reset();
    act(SendNext{s_.key()});
}

void Machine::handle_rr_rnr(std::uint8_t nr) {
    if (!nr_is_valid(s_, nr)) {
        reestablish_link();
        return;
    }
    // Valid but not V(S): the frame in flight is not acknowledged yet. Nothing is resent here; T1
    // keeps timing it.
    if (nr != s_.vs) return;
    if (s_.state == SessionState::TimerRecovery) {
        s_.retry_count = 0;
        back_to_connected();
    }
    // Reached with nothing in flight as well, so the RR that ends a peer's busy period also queues
    // a SendNext and gets waiting payloads moving.
    process_ack(nr);
}

void Machine::handle_rej(bool f_response) {
    // A REJ asks for information again, so it also ends the peer's busy condition.
    s_.peer_busy = false;
    if (f_response) s_.retry_count = 0;
    if (v_.command && v_.pf) answer_poll_with_rr();
    if (!nr_is_valid(s_, v_.nr)) {
        reestablish_link();
        return;
    }
    // The peer wants the frame in flight again. With N(S) = 3 and V(S) = 4, REJ 3 leaves the
    // numbers at 3 and 4, resends and restarts T1. Recovery is not left here even if the REJ had F
    // set, because the frame is still unacknowledged.
    if (s_.outstanding && v_.nr != s_.vs) {
        s_.outstanding_ns = v_.nr;
        s_.vs = next_seq(v_.nr);
        act(Retransmit{s_.key()});
        arm_t1(s_, ctx_);
        return;
    }
    const bool acknowledged = s_.outstanding && v_.nr == s_.vs;
    // Has to come before process_ack(), which would otherwise leave T1 running for a poll that has
    // been answered.
    if (f_response) back_to_connected();
    if (acknowledged) process_ack(v_.nr);
    else if (f_response) s_.deadlines.t1.reset();  // the poll is answered
}

void Machine::handle_iframe() {
    if (!nr_is_valid(s_, v_.nr)) {
        reestablish_link();
        return;
    }
    // N(R) equals V(S) on an idle link too, so `outstanding` is tested to avoid reporting an
    // acknowledgement for nothing. In "TimerRecovery" this clears the frame but does not leave the
    // state.
    if (s_.outstanding && v_.nr == s_.vs) process_ack(v_.nr);

    if (s_.own_busy) {
        // Deliberate: answered RNR also without P, so a peer that missed
        // the RNR of our going busy stops at its next frame.
        s_.ack_pending = false;
        s_.deadlines.t2.reset();
        queue_supervisory(false, v_.pf);
        return;
    }

    // One REJ per gap. With V(R) = 2, frame 3 gets REJ 2; a following frame 4 is dropped silently,
    // or answered with RR 2 if it polls. Frame 2 then closes the gap and allows a new REJ. A
    // repeated old frame, such as 1, takes the same path.
    if (v_.ns != s_.vr) {
        if (!s_.reject_sent) {
            s_.reject_sent = true;
            s_.ack_pending = false;
            queue_supervisory(true, v_.pf);
        } else if (v_.pf) {
            answer_poll_with_rr();
        }
        return;
    }

    // Advanced before any acknowledgement is prepared, since N(R) names the next frame expected:
    // after N(S) = 7 it is 0. A frame whose text turns out empty is acknowledged all the same.
    s_.vr = next_seq(v_.ns);
    s_.reject_sent = false;
    const std::string text = received_display_text(f_.info);
    if (!text.empty()) {
        // The bell is an extra event; the line itself is still delivered below.
        if (s_.incoming && s_.direct_chat && is_bell_command(text))
            act(EmitEvent{std::string(events::chat_bell), Json{{"tab", s_.tab}}});
        if (ctx_.board_user)
            act(FeedBoard{text, s_.key()});
        else
            emit(events::session_iframe, Json{{"tab", s_.tab}, {"text", text}, {"ns", v_.ns}});
    }
    // A poll must be answered at once. Otherwise the acknowledgement waits for T2, and a further
    // I-frame without P pushes that deadline back and replaces ack_nr, so one reply can cover
    // several frames.
    if (v_.pf) {
        s_.ack_pending = false;
        s_.deadlines.t2.reset();
        queue_rr_response();
    } else {
        s_.ack_nr = s_.vr;
        s_.ack_pending = true;
        s_.deadlines.t2 = ctx_.now + std::chrono::milliseconds(ctx_.params.t2_ms);
    }
}

// Gives up the current numbering and asks for a new link; unsent payloads are lost with the reset.
// The watch must be started after reset_link(), which would stop it. Callers return without
// touching the old sequence numbers again.
void Machine::reestablish_link() {
    queue_frame(ctl_sabm_poll, true);
    reset_link();
    start_watch(s_, WatchKind::Connect, ctx_);
    s_.state = SessionState::AwaitingConnect;
}

}  // namespace

void handle_session_frame(LinkRecord& session, const Ax25Frame& frame, const SessionContext& context,
                          SessionOutput& out) {
    // Fixes the place for reports once, before this frame's actions are added; later sessions
    // using the same output keep the place already set.
    if (!out.report_at) out.report_before_frames();
    Machine(session, frame, context, out).run();
    // Deliberate: raised once the UA has gone, where the operator's page
    // expects the chat to be up.
    if (!session.incoming || session.state != SessionState::Connected || !FrameView(frame).is(Unnumbered::SABM))
        return;
    if (session.direct_chat)
        out.actions.push_back(chat_connected_event(session.tab, callsign_text(session.remote, session.remote_ssid)));
    ensure_keepalive(session, context);
}

void tnc_lost(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    s.send_queue.clear();
    if (ctx.board_user && s.table == SlotTable::Incoming) out.actions.push_back(BoardTncLost{s.key()});
}

EmitEvent chat_connected_event(std::uint64_t tab, std::string_view remote_text) {
    return EmitEvent{std::string(events::session_connected),
                     Json{{"tab", tab}, {"remote", remote_text}, {"incoming", true}}};
}

bool is_bell_command(std::string_view text) {
    text = trim(text);
    if (text.size() != 5 || text[0] != ':') return false;
    std::string word;
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // received bytes above 127 can be where char is signed.
    for (char c : text.substr(1)) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "ring" || word == "bell";
}

bool address_in_list(const std::pair<std::string, std::uint8_t>& address,
                     std::span<const std::pair<std::string, std::uint8_t>> list) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

bool nr_is_valid(const LinkRecord& s, std::uint8_t nr) {
    // With nothing in flight there is nothing to acknowledge, so only N(R) = V(S) fits.
    if (!s.outstanding) return nr == s.vs;
    std::uint8_t k = s.outstanding_ns;
    // Walks from the outstanding N(S) up to and including V(S), wrapping at 8. With N(S) = 7 and
    // V(S) = 0, both 7 (not yet received) and 0 (received) are valid and 1 to 6 are not. Eight
    // steps cover the whole number range, so the loop ends even if V(S) is never met.
    for (int step = 0; step < 8; ++step) {
        if (k == nr) return true;
        if (k == s.vs) return false;
        k = next_seq(k);
    }
    return false;
}

std::uint8_t receiver_state_control(const LinkRecord& s, std::uint8_t nr, bool pf) {
    return s.own_busy ? ctl_rnr(nr, pf) : ctl_rr(nr, pf);
}

void set_own_receiver_busy(LinkRecord& s, bool busy, const SessionContext& ctx, SessionOutput& out) {
    if (s.own_busy == busy) return;
    // Recorded in any state, but announced only on a live link.
    s.own_busy = busy;
    if (s.state != SessionState::Connected && s.state != SessionState::TimerRecovery) return;
    // Deliberate: a response with F clear rather than a poll, so neither
    // change starts T1 or recovery; should it be lost, the peer's own poll
    // of a busy station is answered with the state of the moment.
    s.ack_pending = false;
    s.deadlines.t2.reset();
    out.actions.push_back(
        SendSupervisory{false, s.key(), s.remote_ssid, s.vr, false, s.remote, s.via, ctx.local_call, ctx.local_ssid});
}

std::string received_display_text(std::span<const std::uint8_t> info) {
    // CR LF pairs are folded first and lone CRs after, so "a\r\nb\rc" becomes "a\nb\nc". The other
    // order would turn a pair into two line ends.
    std::string text = crlf_to_lf(info_text(info));
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

}  // namespace vyr
