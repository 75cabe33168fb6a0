#include "connected/session_dispatch.h"

#include <algorithm>
#include <cctype>

#include "connected/session_actions.h"
#include "connected/session_link.h"
#include "ax25/control.h"
#include "ax25/session_machine.h"

namespace vyr {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A session linked through digipeaters takes its peer's frames only as they
// come back through its first digipeater; a UA is taken however it arrives.
bool tab_takes_frame(const Session& s, const Ax25Frame& f) {
    if (f.source != s.remote || f.source_ssid != s.remote_ssid || s.via.empty()) return true;
    if (decode_control(f.control).is(Unnumbered::UA)) return true;
    return heard_through_first_digi(f, s.via.front());
}

void emit_all(const AppHost& host, SessionOutput& out) {
    for (const auto& e : out.events) host.emit(e.name, e.payload);
    out.events.clear();
}

}  // namespace

bool heard_through_first_digi(const Ax25Frame& frame, const std::string& first_via) {
    const std::string_view call = std::string_view(first_via).substr(0, first_via.find('-'));
    return std::any_of(frame.via.begin(), frame.via.end(), [&](const Ax25Address& d) {
        return d.repeated && equal_ignoring_ascii_case(d.callsign, call);
    });
}

void dispatch_to_sessions(DispatchTarget target, const Ax25Frame& frame, const ConnectionRef& cell,
                          const AppHostPtr& host, const TaskToken& token, const BoardWork* board) {
    auto lock = cell->lock();
    if (token.is_aborted()) return;
    Connection& conn = cell->conn;
    // Only a frame to the station moves an idle tab: on a busy channel most
    // frames are for others while no tab is linked, and need no pass through
    // the table.
    if (target.kind == DispatchTarget::Kind::AllTabs && (frame.dest != conn.callsign || frame.dest_ssid != conn.ssid) &&
        std::all_of(conn.sessions.begin(), conn.sessions.end(),
                    [](const Session& s) { return s.state == SessionState::Disconnected; }))
        return;
    SessionOutput out;
    SessionContext ctx;
    ctx.now = conn.clock->now();
    ctx.params = conn.params;
    ctx.link_up = conn.connected;
    std::string source_call = conn.callsign;
    std::uint8_t source_ssid = conn.ssid;

    if (target.kind == DispatchTarget::Kind::AllTabs) {
        ctx.local_call = conn.callsign;
        ctx.local_ssid = conn.ssid;
        for (const auto& s : conn.sessions)
            if (s.state != SessionState::Disconnected) ctx.address_list.emplace_back(s.remote, s.remote_ssid);
        for (auto& s : conn.sessions) {
            if (!tab_takes_frame(s, frame)) continue;
            ctx.board_user = s.board_session.has_value();
            handle_session_frame(s, frame, ctx, out);
            emit_all(*host, out);
        }
    } else {
        Session* s = session_at(conn, SlotKey{SlotTable::Incoming, target.index});
        if (!s) return;
        std::tie(source_call, source_ssid) = local_address(conn, *s);
        ctx.local_call = source_call;
        ctx.local_ssid = source_ssid;
        ctx.board_available = board != nullptr && static_cast<bool>(conn.board.store);
        ctx.board_user = s->board_session.has_value();
        handle_session_frame(*s, frame, ctx, out);
        emit_all(*host, out);
    }
    execute_session_actions(out.actions, conn, cell, host, source_call, source_ssid, board);
    // A board user whose frame ended its session (a DISC) is gone: its seat
    // goes back at once, though the session keeps its slot until the next
    // frame for a listener, should the user repeat its DISC.
    if (target.kind == DispatchTarget::Kind::IncomingSlot)
        if (Session* s = session_at(conn, SlotKey{SlotTable::Incoming, target.index});
            s && s->state == SessionState::Disconnected)
            s->board_seat.release();
}

}  // namespace vyr
