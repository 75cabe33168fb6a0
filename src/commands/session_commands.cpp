/*
 * Turns operator commands into AX.25 work on a KISS link. The overloads taking an id look the link
 * up and pass the reference on, and a null reference is answered as a missing connection. Connect,
 * disconnect and data commands open a LinkStep, choose a session and hand it a request through
 * answer_of. Unproto text belongs to no session, so ax25_send_ui takes the link's lock itself,
 * writes one frame and raises the event.
 */
#include "commands/session_commands.h"

#include "station/host.h"
#include "station/monitor.h"
#include "board/feed.h"
#include "commands/connection_lookup.h"
#include "commands/sentences.h"
#include "text/event_names.h"
#include "text/packet_text.h"
#include "ax25/ax25.h"
#include "ax25/monitor_text.h"
#include "connected/link_step.h"
#include "connected/session_link.h"
#include "kiss/kiss_write.h"

namespace vyr {

namespace {

// The operator's request through the link, in the command's step: the
// link's refusal, or the error of a frame that could not be written.
CommandResult answer_of(LinkStep& step, Session& s, const OperatorRequest& request) {
    step.request(s, request);
    step.finish();
    // Read after finish, so the answer covers both the request and the finishing of the step.
    if (auto error = step.take_error()) return CommandResult::error(*error);
    return CommandResult::ok();
}

// CR, LF and CR LF each end one line, and a final line end leaves an empty last line: "a\r\nb\r"
// gives "a", "b" and "".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

}  // namespace

std::vector<std::string> split_for_frames(const std::string& text, std::size_t max_packet) {
    // The size is measured on the converted text, since that is what must fit the frame. A limit
    // below 2 returns the text whole: 1 would leave no room beside the CR, and 0 would wrap around
    // in the subtraction below. With a limit of 128, pieces are packed to 127 bytes.
    if (to_wire_text(text).size() <= max_packet || max_packet < 2) return {text};
    // Whole lines are packed together where they fit, long lines cut between
    // characters; one byte of each piece is kept for its final CR.
    return pack_reply_lines(split_lines(text), max_packet - 1);
}

CommandResult ax25_connect(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                           const std::string& remote, std::uint8_t remote_ssid, const std::string& via) {
    // The tab indexes the sessions array directly further down, so the range check must stay ahead
    // of it.
    if (tab >= kSessionSlots) return CommandResult::error(kTabOutOfRange);
    if (!cell) return CommandResult::error(kConnectionNotFound);
    LinkStep step(cell, app_host_from_sink(sink));
    Connection& conn = step.conn();
    // Refused before the tab changes, so nothing is sent and nothing waits.
    const auto [path, path_error] = digipeater_path(via);
    if (path_error) return CommandResult::error(*path_error);
    Session& s = conn.sessions[tab];
    // The tab's earlier session is reset here without a DisconnectRequest. Both calls come before
    // the new request, so that it starts on a cleared session in a new generation.
    reset_session_link(s);
    begin_generation(s);
    // Deliberate: a SABM that never went out leaves the tab free instead of
    // waiting for a UA that cannot come.
    return answer_of(step, s, ConnectRequest{remote, remote_ssid, path});
}

CommandResult ax25_disconnect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                              std::uint64_t tab) {
    if (tab >= kSessionSlots) return CommandResult::error(kTabOutOfRange);
    auto cell = find_connection(state, conn_id);
    if (!cell) return CommandResult::error(kConnectionNotFound);
    LinkStep step(cell, app_host_from_sink(sink));
    Session* s = shown_session(step.conn(), tab);
    // A tab with no session and one already disconnected get the same error, while a connect still
    // in progress passes on and can be ended.
    if (!s || s->state == SessionState::Disconnected) return CommandResult::error("Not connected or connecting");
    // A disconnect is already under way, so repeating the command succeeds without making a second
    // request.
    if (s->state == SessionState::AwaitingDisconnect) return CommandResult::ok();
    return answer_of(step, *s, DisconnectRequest{});
}

CommandResult ax25_send_iframe(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                               const std::string& text) {
    if (tab >= kSessionSlots) return CommandResult::error(kTabOutOfRange);
    if (!cell) return CommandResult::error(kConnectionNotFound);
    LinkStep step(cell, app_host_from_sink(sink));
    Connection& conn = step.conn();
    Session* s = shown_session(conn, tab);
    // When no session is shown, the tab's own slot still serves if it names a remote. A session
    // that has ended is then answered by the state check below instead of being reported as no
    // session.
    if (!s && !conn.sessions[tab].remote.empty()) s = &conn.sessions[tab];
    if (!s) return CommandResult::error("No session on this tab");
    // In timer recovery the AX.25 link is still up and only awaits an acknowledgement, so new
    // lines are accepted there too.
    if (s->state != SessionState::Connected && s->state != SessionState::TimerRecovery)
        return CommandResult::error(kNotConnected);
    // Its events are raised under the link's lock, like every session
    // event, so a receive or timer step of this session cannot report
    // between them.
    return answer_of(step, *s, LineRequest{text, split_for_frames(text, s->max_packet)});
}

CommandResult ax25_send_ui(const ConnectionRef& cell, const EventSinkPtr& sink, const std::string& dest,
                           std::uint8_t dest_ssid, const std::string& text, const std::string& via) {
    if (!cell) return CommandResult::error(kConnectionNotFound);
    // Held until the function returns, so the callsign read, the frame write and the event form
    // one step on this link.
    auto lock = cell->lock();
    Connection& conn = cell->conn;
    const auto [path, path_error] = digipeater_path(via);
    if (path_error) return CommandResult::error(*path_error);
    const auto frame = build_ui_frame(dest, dest_ssid, conn.callsign, conn.ssid, text_bytes(text), path);
    // The write comes before the event, so a failed write returns its error and no ui_sent is
    // raised.
    if (const auto written = kiss_write(conn, frame); !written) return CommandResult::error(written.error());
    const std::string src = callsign_text(conn.callsign, conn.ssid);
    const std::string dst = callsign_text(dest, dest_ssid);
    app_host_from_sink(sink)->emit(
        events::ui_sent,
        Json{{"dest", dest},
             {"text", text},
             {"radio_header",
              radio_header(RadioHeaderForm::Kiss, src, dst, format_via(path), "UI+ pid=F0(Text)", text.size())},
             {"raw_kiss", hex_dump(frame)}});
    return CommandResult::ok();
}

CommandResult ax25_connect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id, std::uint64_t tab,
                           const std::string& remote, std::uint8_t remote_ssid, const std::string& via) {
    // The list's mutex is released when the lookup returns, before the link is locked. The tab is
    // checked before the null reference, so tab 9 on an unknown id is answered with the tab error.
    return ax25_connect(find_connection(state, conn_id), sink, tab, remote, remote_ssid, via);
}

CommandResult ax25_send_iframe(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                               std::uint64_t tab, const std::string& text) {
    return ax25_send_iframe(find_connection(state, conn_id), sink, tab, text);
}

CommandResult ax25_send_ui(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                           const std::string& dest, std::uint8_t dest_ssid, const std::string& text,
                           const std::string& via) {
    // There is no tab to check here, so an unknown id is the first thing refused.
    return ax25_send_ui(find_connection(state, conn_id), sink, dest, dest_ssid, text, via);
}

}  // namespace vyr
