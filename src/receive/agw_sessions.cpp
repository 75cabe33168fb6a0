// The connected-mode branches of the AGWPE dispatcher ('C', 'D', 'd'): who a
// frame belongs to (a listener's session or a tab's link), and the tabs'
// links the server confirmed and ended. Board users and direct chats are
// handed to listeners/agw_listeners.h.
#include "receive/agw_dispatch.h"

#include <algorithm>

#include "text/event_names.h"
#include "agw/call_text.h"
#include "agw/frame.h"
#include "agw/text_scan.h"
#include "text/packet_text.h"
#include "ax25/ax25.h"
#include "text/upper_case.h"
#include "listeners/agw_listeners.h"
#include "listeners/incoming.h"
#include "text/utf8.h"

namespace vyr {
namespace {

// A link whose two ends are the frame's two calls, in either order.
std::vector<AgwLink>::iterator find_link(std::vector<AgwLink>& links, const AgwCall& a, const AgwCall& b) {
    return std::find_if(links.begin(), links.end(), [&](const AgwLink& l) {
        return (a.is(l.remote, l.remote_ssid) && b.is(l.local, l.local_ssid)) ||
               (b.is(l.remote, l.remote_ssid) && a.is(l.local, l.local_ssid));
    });
}

void confirm_outgoing(const AgwCall& remote, const AgwCall& called, Connection& c, AgwDispatchContext& ctx) {
    std::optional<std::uint64_t> tab;
    bool quiet = false;
    const std::string wanted = upper_case(remote.callsign);
    // Deliberate: the SSID is compared as well, so a connect to one SSID
    // is never confirmed by another station with the same callsign.
    for (auto it = c.pending_connects.rbegin(); it != c.pending_connects.rend(); ++it) {
        if (it->remote == wanted && it->remote_ssid == remote.ssid) {
            tab = it->tab;
            break;
        }
    }
    if (!tab) return;
    std::erase_if(c.pending_connects, [&](const PendingConnect& p) { return p.tab == *tab; });
    if (*tab < kSessionSlots) {
        Session& s = c.sessions[*tab];
        s.state = SessionState::Connected;
        s.remote = remote.callsign;
        s.remote_ssid = remote.ssid;
        quiet = s.quiet;
    }
    // Deliberate: one confirmed link per tab, so an older record for the tab
    // cannot catch the new link's data or disconnect.
    std::erase_if(ctx.links, [&](const AgwLink& l) { return l.tab == *tab; });
    ctx.links.push_back(AgwLink{remote.callsign, remote.ssid, called.callsign, called.ssid, *tab});
    if (!quiet)
        ctx.host.emit(events::session_connected,
                      Json{{"tab", *tab}, {"remote", remote.callsign}, {"remote_ssid", remote.ssid}});
}

// The tab whose link the server ended.
void end_tab_link(const AgwLink& ended, Connection& c, AgwDispatchContext& ctx) {
    if (ended.tab >= kSessionSlots) return;
    Session& s = c.sessions[ended.tab];
    // Deliberate: a late 'd' for a link the operator already closed leaves
    // the tab alone unless it still belongs to that station.
    if (s.state == SessionState::Disconnected || s.remote != ended.remote || s.remote_ssid != ended.remote_ssid)
        return;
    s.state = SessionState::Disconnected;
    s.remote_ssid = 0;
    s.remote.clear();
    reset_session_link(s);
    if (!s.quiet)
        ctx.host.emit(events::session_disconnected, Json{{"tab", ended.tab}, {"reason", "Remote disconnected"}});
}

// A tab's connect the server could not make.
void fail_tab_connect(const AgwCall& remote, const AgwCall& called, Connection& c, AgwDispatchContext& ctx) {
    for (Session& s : c.sessions) {
        if (s.state != SessionState::AwaitingConnect) continue;
        // Deliberate: callsign and SSID, so the failure of one connect never
        // ends another tab's connect to the same callsign.
        if (!remote.is(s.remote, s.remote_ssid) && !called.is(s.remote, s.remote_ssid)) continue;
        s.state = SessionState::Disconnected;
        s.remote_ssid = 0;
        s.remote.clear();
        reset_session_link(s);
        if (!s.quiet) ctx.host.emit(events::session_disconnected, Json{{"tab", s.tab}, {"reason", "Failed to connect"}});
        return;
    }
}

// The station callsign the direct-chat listener answers, from the settings
// (read before the link is locked).
std::optional<AgwCall> station_call(const AgwDispatchContext& ctx) {
    const auto station = station_listener_call(ctx.host);
    if (!station) return std::nullopt;
    return AgwCall{station->first, station->second};
}

}  // namespace

// Each frame is handled in one hold of the link's lock; what the settings
// say is read before it.

void agw_connected(const AgwFrame& frame, AgwDispatchContext& ctx) {
    const AgwCall remote = agw_read_call(frame.call_from);
    const AgwCall called = agw_read_call(frame.call_to);
    const auto route = route_incoming(ctx.host, called.callsign, called.ssid, true);
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    if (agw_listener_connect(route, remote, called, agw_text::trim(frame.call_from), c, ctx)) return;
    confirm_outgoing(remote, called, c, ctx);
}

void agw_connected_data(const AgwFrame& frame, AgwDispatchContext& ctx) {
    const AgwCall remote = agw_read_call(frame.call_from);
    const AgwCall called = agw_read_call(frame.call_to);
    const auto station = station_call(ctx);
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    if (agw_listener_data(frame, remote, called, station, c, ctx)) return;

    const auto link = find_link(ctx.links, remote, called);
    if (link == ctx.links.end()) return;
    const std::uint64_t tab = link->tab;
    const bool quiet = tab < kSessionSlots && c.sessions[tab].quiet;
    if (!quiet)
        ctx.host.emit(events::session_iframe, Json{{"tab", tab}, {"text", agw_display_text(frame.data)}, {"ns", 0}});
}

void agw_disconnected(const AgwFrame& frame, AgwDispatchContext& ctx) {
    const AgwCall remote = agw_read_call(frame.call_from);
    const AgwCall called = agw_read_call(frame.call_to);
    const auto station = station_call(ctx);
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    if (agw_listener_disconnect(remote, called, station, c, ctx)) return;

    if (const auto link = find_link(ctx.links, remote, called); link != ctx.links.end()) {
        const AgwLink ended = *link;
        ctx.links.erase(link);
        end_tab_link(ended, c, ctx);
        return;
    }
    fail_tab_connect(remote, called, c, ctx);
}

}  // namespace vyr
