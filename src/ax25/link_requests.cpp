// The requests the link takes from the operator and the board, and the
// frames that carry what waits to be sent.
#include "ax25/control.h"
#include "ax25/link_steps.h"
#include "ax25/session_machine.h"
#include "text/packet_text.h"
#include "text/upper_case.h"

namespace vyr {

namespace {

// The monitor parts every frame a request sends to the session's peer
// shares: our address, the peer and the session's path.
SentFrameParts parts_to_remote(const LinkRecord& s, const SessionContext& ctx) {
    return SentFrameParts{.source = ctx.local_call, .source_ssid = ctx.local_ssid, .dest = s.remote,
                          .dest_ssid = s.remote_ssid, .digis = s.via};
}

// Makes a command with the poll bit in its control byte, together with the monitor entry that goes
// with it. The bytes are built first because the entry shows exactly what is sent; the one name
// serves as both control text and frame type.
LinkFrame request_frame(const LinkRecord& s, const SessionContext& ctx, std::uint8_t control, std::string_view name) {
    LinkFrame frame = frame_to_remote(s, ctx, control, true);
    auto parts = parts_to_remote(s, ctx);
    parts.control = name;
    parts.frame_type = name;
    parts.bytes = frame.bytes;
    frame.echo = sent_frame_entry(parts);
    return frame;
}

}  // namespace

LinkFrame frame_to_remote(const LinkRecord& s, const SessionContext& ctx, std::uint8_t control, bool command) {
    return LinkFrame{build_frame(s.remote, s.remote_ssid, ctx.local_call, ctx.local_ssid, control, {}, s.via, command),
                     std::nullopt};
}

// `wire` goes out as it stands, so the caller converts the text with to_wire_text first and can
// take its length for the monitor. ctl_iframe takes N(R) before N(S), in the order of this
// function's own parameters.
std::vector<std::uint8_t> iframe_bytes(const LinkRecord& s, const SessionContext& ctx, std::uint8_t nr,
                                       std::uint8_t ns, std::string_view wire) {
    return build_frame(s.remote, s.remote_ssid, ctx.local_call, ctx.local_ssid, ctl_iframe(nr, ns), text_bytes(wire),
                       s.via, true);
}

// Takes the remote and the path by value, so they outlive the clearing of the old link below. The
// state stays "Disconnected" until connect_request_sent moves it on.
void begin_connect(LinkRecord& s, std::string remote, std::uint8_t remote_ssid, std::vector<std::string> via,
                   SessionOutput& out) {
    // The operator replaced the tab's previous link: it ends untold.
    enter_disconnected(s, out, {}, {.clear_link = true, .told_otherwise = true});
    // The new address is set only after the old link has ended, as clear_link would wipe it again.
    // The call is kept in upper case, whatever the operator typed.
    s.remote = upper_case(remote);
    s.remote_ssid = remote_ssid;
    s.via = std::move(via);
}

// The address comes from the record, which begin_connect must have filled before; the call as
// typed is not used here.
LinkFrame connect_request_frame(const LinkRecord& s, std::string_view, const SessionContext& ctx) {
    return request_frame(s, ctx, ctl_sabm_poll, "SABM+");
}

// Runs once the SABM is written. The event names the remote as the operator typed it, while the
// record holds it in upper case.
void connect_request_sent(LinkRecord& s, std::string_view remote_as_given, const SessionContext& ctx,
                          SessionOutput& out) {
    s.state = SessionState::AwaitingConnect;
    report(s, out, events::session_connecting,
           Json{{"tab", s.tab}, {"remote", remote_as_given}, {"remote_ssid", s.remote_ssid}});
    // The watch starts after the state is set, because expire_watch repeats the SABM only in
    // AwaitingConnect. With a T1 of 3000 ms the first repeat comes after 3000 ms, and the next
    // wait is 6000 ms.
    start_watch(s, WatchKind::Connect, ctx);
}

LinkFrame disconnect_request_frame(const LinkRecord& s, const SessionContext& ctx) {
    return request_frame(s, ctx, ctl_disc_poll, "DISC+");
}

// The operator is told of the end as soon as the DISC is written, without waiting for the peer's
// UA. The watch then sends the DISC once more if no answer changes the state.
void disconnect_request_sent(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    s.state = SessionState::AwaitingDisconnect;
    // The frame in flight is given up here: its acknowledgement is no longer awaited, and T1 does
    // nothing in AwaitingDisconnect.
    s.outstanding = false;
    report_disconnected(s, out, "Disconnect requested");
    start_watch(s, WatchKind::Disconnect, ctx);
}

// Builds the I-frame from V(S) and V(R) without moving either, so a request that is never written
// leaves the numbering as it was. data_request_sent does the bookkeeping afterwards.
LinkFrame data_request_frame(const LinkRecord& s, std::string_view payload, const SessionContext& ctx) {
    const auto wire = to_wire_text(payload);
    LinkFrame frame{iframe_bytes(s, ctx, s.vr, s.vs, wire), std::nullopt};
    const std::string control = "I N(S)=" + std::to_string(s.vs) + " N(R)=" + std::to_string(s.vr);
    auto parts = parts_to_remote(s, ctx);
    parts.control = control;
    parts.extra = "pid=F0(Text)";
    parts.info = payload;
    parts.frame_type = "I";
    // The length counts the converted bytes while the text shown is the payload as given: an empty
    // line shows no text but has length 1 for its lone CR.
    parts.info_len = wire.size();
    parts.bytes = frame.bytes;
    frame.echo = sent_frame_entry(parts);
    return frame;
}

// V(S) must still be the number data_request_frame put into the frame. The remaining pieces join
// the back of the queue, behind anything already waiting there. T1 is armed last, as arm_t1 reads
// from the record whether a frame is outstanding.
void data_request_sent(LinkRecord& s, std::string_view payload, std::vector<std::string> rest,
                       const SessionContext& ctx) {
    note_iframe_sent(s, payload, s.vs);
    for (auto& piece : rest) s.send_queue.push_back(std::move(piece));
    arm_t1(s, ctx);
}

// Sends at most one queued piece, and none while a frame is unacknowledged or the peer is busy.
// With V(S) at 2 the frame carries N(S)=2, outstanding_ns becomes 2 and V(S) moves to 3.
void send_queued(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    if (s.outstanding || s.peer_busy || s.send_queue.empty()) return;
    std::string payload = std::move(s.send_queue.front());
    s.send_queue.pop_front();
    const std::uint8_t ns = s.vs;
    out.actions.push_back(SendFrame{{iframe_bytes(s, ctx, s.vr, ns, to_wire_text(payload)), std::nullopt}});
    s.outstanding = true;
    s.outstanding_ns = ns;
    // The text is kept unconverted, since retransmission_frame converts it again. The move must
    // follow the line that builds the frame from it.
    s.outstanding_text = std::move(payload);
    s.vs = next_seq(ns);
    arm_t1(s, ctx);
}

// Repeats the frame under its old N(S) but with the current V(R), so it also acknowledges what has
// arrived since. If frame 3 first went out with N(R)=5 and one more frame came in, it now reads
// N(S)=3 N(R)=6. V(S) stays where it is.
std::optional<LinkFrame> retransmission_frame(const LinkRecord& s, const SessionContext& ctx) {
    // Deliberate: an outstanding frame is sent again also when its text is
    // empty (it went out as a lone CR and still needs its acknowledgement).
    if (!s.outstanding) return std::nullopt;
    const auto wire = to_wire_text(s.outstanding_text);
    LinkFrame frame{iframe_bytes(s, ctx, s.vr, s.outstanding_ns, wire), std::nullopt};
    const auto from = call_with_ssid(ctx.local_call, ctx.local_ssid);
    const auto to = call_with_ssid(s.remote, s.remote_ssid);
    UnprotoFrame entry;
    entry.source = from;
    entry.dest = to;
    entry.info = s.outstanding_text;
    entry.formatted = from + ">" + to + ": " + s.outstanding_text;
    entry.frame_type = "I";
    entry.digis = s.via;
    entry.radio_header = radio_header(RadioHeaderForm::Kiss, from, to, format_via(s.via),
                                      {"I N(S)=", std::to_string(s.outstanding_ns), " N(R)=", std::to_string(s.vr),
                                       " pid=F0(Text)"},
                                      wire.size());
    entry.raw_kiss_data = hex_dump(frame.bytes);
    entry.sent = true;
    frame.echo = std::move(entry);
    return frame;
}

// The addresses and the path come from the action, so a frame can be answered without a link
// record; `s` may then be null.
LinkFrame supervisory_frame(const LinkRecord* s, const SendSupervisory& a) {
    std::uint8_t control = ctl_rej(a.nr, a.f);
    // A REJ goes out whatever the receiver's state. Otherwise the link's receiver state picks the
    // control byte, and without a link it is a plain RR.
    if (!a.reject) control = s ? receiver_state_control(*s, a.nr, a.f) : ctl_rr(a.nr, a.f);
    return LinkFrame{build_frame(a.remote, a.remote_ssid, a.local_call, a.local_ssid, control, {}, a.via, false),
                     std::nullopt};
}

// The order is the pieces, the DISC, then the release of the slot. With V(S) at 2, three pieces
// get N(S) 2, 3 and 4, all with the same N(R). An empty list sends just the DISC.
void hang_up(LinkRecord& s, std::span<const std::string> pieces, const SessionContext& ctx, SessionOutput& out) {
    // Deliberate: the pieces go out back to back without waiting for
    // acknowledgements; the slot is freed right after, so V(S) only numbers
    // them.
    for (const auto& piece : pieces) {
        out.actions.push_back(SendFrame{{iframe_bytes(s, ctx, s.vr, s.vs, to_wire_text(piece)), std::nullopt}});
        s.vs = next_seq(s.vs);
    }
    out.actions.push_back(SendFrame{frame_to_remote(s, ctx, ctl_disc_poll, true)});
    // Clearing every deadline keeps T1 and the watch from repeating anything for a slot that is
    // about to be freed.
    s.deadlines = LinkDeadlines{};
    out.actions.push_back(ReleaseSlot{s.key()});
}

// Answers a request with either a refusal or a RequestFrame that pairs the frame with what
// request_written needs later. Disconnects and lines leave the record unchanged until then; a
// connect ends the old link at once.
void operator_request(LinkRecord& s, const OperatorRequest& request, const SessionContext& ctx, SessionOutput& out) {
    std::visit(
        Overloaded{
            [&](const ConnectRequest& r) {
                // Must come before connect_request_frame, which reads the new remote and path from
                // the record.
                begin_connect(s, r.remote, r.remote_ssid, r.via, out);
                out.actions.push_back(
                    RequestFrame{s.key(), connect_request_frame(s, r.remote, ctx), ConnectWritten{r.remote}});
            },
            [&](const DisconnectRequest&) {
                out.actions.push_back(RequestFrame{s.key(), disconnect_request_frame(s, ctx), DisconnectWritten{}});
            },
            [&](const LineRequest& r) {
                // The busy peer is checked first, so it is the reason given when a frame is in
                // flight as well.
                if (s.peer_busy) {
                    out.actions.push_back(Refused{"Remote busy", "Remote is busy (RNR) \u2014 waiting..."});
                    return;
                }
                if (s.outstanding) {
                    out.actions.push_back(
                        Refused{"Frame in flight", "Previous frame not yet acknowledged \u2014 waiting..."});
                    return;
                }
                // Deliberate: a line longer than the session's packet size
                // goes out as several I-frames through the send queue, one
                // in flight at a time.
                std::size_t queued = 0;
                // The count starts at the second piece because the first goes out directly. Pieces
                // of 200, 200 and 40 bytes add 240 to the queue. Filling it exactly to the limit
                // is accepted; beyond that the whole line is refused and no part of it is sent.
                for (std::size_t i = 1; i < r.pieces.size(); ++i) queued += r.pieces[i].size();
                if (send_queue_bytes(s) + queued > kSendQueueLimit) {
                    out.actions.push_back(Refused{"Send queue full", std::nullopt});
                    return;
                }
                // `pieces` must hold at least one piece, also for an empty line: front() and
                // begin() + 1 rely on it.
                LineWritten line{r.text, r.pieces.front(), {r.pieces.begin() + 1, r.pieces.end()}};
                // Braced arguments are evaluated left to right, so the frame is built from
                // line.first before `line` is moved away.
                out.actions.push_back(RequestFrame{s.key(), data_request_frame(s, line.first, ctx), std::move(line)});
            },
        },
        request);
}

// The second half of each request, run when its frame has been written: only now do the state, the
// numbering and the timers follow. The keep-alive poll of link_time comes back through here too.
void request_written(LinkRecord& s, const WrittenRequest& request, const SessionContext& ctx, SessionOutput& out) {
    std::visit(Overloaded{
                   [&](const ConnectWritten& r) { connect_request_sent(s, r.remote_as_given, ctx, out); },
                   [&](const DisconnectWritten&) { disconnect_request_sent(s, ctx, out); },
                   [&](const LineWritten& r) {
                       data_request_sent(s, r.first, r.rest, ctx);
                       report(s, out, events::session_sent, Json{{"tab", s.tab}, {"text", r.text}});
                       // Retry 0 opens the count for this line with its full text; the later retry
                       // events of link_timers.cpp carry just the piece in flight.
                       report(s, out, events::session_retry,
                              Json{{"tab", s.tab},
                                   {"retry", 0},
                                   {"max", ctx.params.n2_max},
                                   {"text", r.text},
                                   {"t1_ms", ctx.params.t1_ms}});
                   },
                   [&](const KeepalivePollWritten&) { keepalive_poll_sent(s, ctx); },
               },
               request);
}

// A hang-up is acted on here only together with pieces, which may be an empty list.
void board_answer(LinkRecord& s, const BoardAnswer& answer, const SessionContext& ctx, SessionOutput& out) {
    if (answer.pieces && answer.hangup) {
        // The slot is freed with the hang-up: nothing is left to hold back.
        hang_up(s, *answer.pieces, ctx, out);
        return;
    }
    // The pieces line up behind those already waiting, and one is sent now if the link allows it;
    // the others follow through later calls of send_queued.
    if (answer.pieces) {
        for (const auto& piece : *answer.pieces) s.send_queue.push_back(piece);
        send_queued(s, ctx, out);
    }
    // No value leaves the receiver state as it is, whereas false is a real answer and is passed
    // on.
    if (answer.receiver_busy) set_own_receiver_busy(s, *answer.receiver_busy, ctx, out);
}

// BoardDrained follows each call for an incoming slot with a board user, even if send_queued could
// send nothing, so it does not prove the queue empty.
void send_next(LinkRecord& s, const SessionContext& ctx, SessionOutput& out) {
    send_queued(s, ctx, out);
    if (ctx.board_user && s.table == SlotTable::Incoming) out.actions.push_back(BoardDrained{s.key()});
}

// Refuses a caller without any link record. The DM's final bit copies the poll bit of the frame: a
// SABM with P=1 gets F=1, one with P=0 gets F=0. `path` must already be the way back to the
// source.
LinkFrame board_refusal_frame(const Ax25Frame& f, std::string_view board_call, std::uint8_t board_ssid,
                              std::span<const std::string> path) {
    const bool poll = decode_control(f.control).pf;
    return LinkFrame{build_frame(f.source, f.source_ssid, board_call, board_ssid, ctl_dm(poll), {}, path, false),
                     std::nullopt};
}

// Accepts the link just to deliver a notice and closes it again, answering under the address the
// caller dialled. The UA comes first because an I-frame needs a connected link, and both of its
// numbers are 0 because a new link counts from there.
ChatRefusal chat_refusal_frames(const Ax25Frame& f, std::span<const std::string> path, std::string_view notice) {
    const auto wire = to_wire_text(notice);
    return ChatRefusal{
        {build_frame(f.source, f.source_ssid, f.dest, f.dest_ssid, ctl_ua_final, {}, path, false), std::nullopt},
        {build_frame(f.source, f.source_ssid, f.dest, f.dest_ssid, ctl_iframe(0, 0), text_bytes(wire), path, true),
         std::nullopt},
        {build_frame(f.source, f.source_ssid, f.dest, f.dest_ssid, ctl_disc_poll, {}, path, true), std::nullopt}};
}

}  // namespace vyr
