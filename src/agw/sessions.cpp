/*
 * Routes the connect, data and disconnect frames of an AGWPE link to a board user, a direct chat
 * or a tab's outgoing connection, and updates the session concerned. Incoming board users and
 * direct chats occupy slots in the Connection, while confirmed outgoing links are kept in
 * ctx.links and point at a tab. Each handler reads both calls of the frame, then tries the
 * possible owners in a fixed order and stops at the first that fits. Connection state is touched
 * under the link's lock, with the abort token checked after each acquisition. Work done between
 * two locks relies on the slot's generation to notice a changed occupant.
 */
#include "agw/sessions.h"

#include <algorithm>
#include <chrono>

#include "agw/dispatch.h"
#include "agw/frame.h"
#include "agw/link_write.h"
#include "agw/text_scan.h"
#include "app/monitor.h"
#include "board/board_load.h"
#include "board/feed.h"
#include "board/interpreter.h"
#include "board/shared_store.h"
#include "board/store.h"
#include "commands/text.h"
#include "kernel/ax25.h"
#include "kernel/monitor_text.h"
#include "kernel/session_link.h"
#include "kernel/session_machine.h"
#include "kernel/upper_case.h"
#include "logs/utf8.h"

namespace vyr {
namespace {

// Tied to kSessionSlots, so the occupancy test and the refusal text in board_connect follow a
// change of that constant.
constexpr std::size_t kMaxBoardUsers = kSessionSlots;
constexpr std::uint64_t kDirectChatMaxPacket = 250;

// Borrows the bytes instead of copying them, so the view is good only while the vector lives
// unchanged.
std::string_view as_text(const AgwBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Connected text as shown: CR LF and then every lone CR become LF.
std::string display_text(const AgwBytes& data) {
    // The pairs have to go first: replacing each CR at once would turn one CR LF into two line
    // feeds. With this order "A\r\nB\rC" ends as "A\nB\nC".
    std::string text = crlf_to_lf(utf8_lossy(as_text(data)));
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

// A tab that is still waiting for its connect counts too, which is how agw_connected tells the
// answer to an outgoing connect from a new caller.
bool tab_session_has(const Connection& c, const AgwCall& remote) {
    return std::any_of(c.sessions.begin(), c.sessions.end(), [&](const Session& s) {
        return s.state != SessionState::Disconnected && remote.is(s.remote, s.remote_ssid);
    });
}

// Best effort: the write result is dropped, and callers free or refuse the session without waiting
// for an answer.
void send_disconnect(Connection& c, std::string_view from, std::uint8_t from_ssid, const AgwCall& to) {
    (void)agw_write(c, agw_disconnect_frame(from, from_ssid, to.callsign, to.ssid));
}

// Fills in what board users and direct chats share; the caller adds its own fields and then moves
// the session into the slot it found free under the same lock.
Session incoming_session(std::size_t slot, const AgwCall& remote) {
    Session s;
    s.table = SlotTable::Incoming;
    s.index = slot;
    // A fresh number per occupant lets code that gave up the lock see that the slot was reused: if
    // it noted generation 7 and now finds 8, the station it was serving is gone.
    s.generation = next_session_generation();
    s.remote = remote.callsign;
    s.remote_ssid = remote.ssid;
    s.state = SessionState::Connected;
    s.incoming = true;
    s.last_activity = std::chrono::steady_clock::now();
    return s;
}

std::optional<std::size_t> free_slot(const IncomingSlots& slots) {
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!slots[i]) return i;
    return std::nullopt;
}

// A link whose two ends are the frame's two calls, in either order.
std::vector<AgwLink>::iterator find_link(std::vector<AgwLink>& links, const AgwCall& a, const AgwCall& b) {
    // Both orders are tried because a frame may name the station at either end. A link with remote
    // X-1 and local Y-2 matches the calls (X-1, Y-2) and (Y-2, X-1), but not (X-2, Y-2).
    return std::find_if(links.begin(), links.end(), [&](const AgwLink& l) {
        return (a.is(l.remote, l.remote_ssid) && b.is(l.local, l.local_ssid)) ||
               (b.is(l.remote, l.remote_ssid) && a.is(l.local, l.local_ssid));
    });
}

// ---- 'C' ----

void board_connect(const AgwCall& remote, const AgwCall& called, const std::string& remote_text,
                   AgwDispatchContext& ctx) {
    // Held to the end of the function, so the slot found free is still free when filled, and the
    // greeting goes out before another holder of the lock can write to this user.
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    Connection& c = ctx.conn->conn;
    // agw_connected decided from the current settings, while this link may still carry an older
    // board state with the board off. Reloading here brings the two together before the slot and
    // the callsign are used.
    if (!c.board.enabled) {
        ctx.host.log_raw("Message board: listener for " + called.callsign +
                         " active (settings picked up mid-session)");
        reload_board(c.board, ctx.host);
    }
    // Counts occupied slots of either kind, direct chats included, before the new user is added;
    // hence the "+ 1" in the log line below. With 2 taken, the newcomer is reported as 3.
    const auto occupied = static_cast<std::size_t>(
        std::count_if(c.incoming_sessions.begin(), c.incoming_sessions.end(), [](const auto& s) { return s.has_value(); }));
    const auto slot = free_slot(c.incoming_sessions);
    if (occupied >= kMaxBoardUsers || !slot) {
        ctx.host.log_raw("Message board: connect from " + remote_text + " refused (" +
                         std::to_string(kMaxBoardUsers) + " users max)");
        send_disconnect(c, c.board.callsign, c.board.ssid, remote);
        return;
    }
    ctx.host.log_raw("Message board: " + remote_text + " connected to board callsign (" +
                     std::to_string(occupied + 1) + " of " + std::to_string(kMaxBoardUsers) + " users)");
    Session s = incoming_session(*slot, remote);
    s.quiet = true;
    s.tab = 0;
    s.max_packet = c.max_packet;
    // The board session gets the callsign in upper case, while s.remote keeps it as received,
    // because later frames are matched against s.remote byte for byte.
    s.board_session = BoardSession::open(upper_case(remote.callsign));
    // Copied now, since s is moved into the slot on the next line and may not be read after that.
    const std::string user = s.board_session->callsign;
    c.incoming_sessions[*slot] = std::move(s);

    // Without a store there is nothing to greet from; the user keeps the slot but receives no
    // text.
    if (!c.board.store) return;
    std::vector<std::string> lines;
    {
        // The store's lock is taken inside the link's lock, as in board_data. Keep that order in
        // new code: two threads taking them in opposite orders could wait for each other forever.
        auto store = c.board.store->lock();
        auto heard = note_heard(*store, remote.callsign);
        // The save is handed on as a job because both locks are held here. The job owns the heard
        // data and its own copy of the store handle, so it does not depend on this call's locals.
        run_outside_locks(c, [heard = std::move(heard), shared = c.board.store] { save_heard_snapshot(shared, heard); });
        lines = board_greeting(user, store->messages, c.board.config);
    }
    // The store is already unlocked here; the prompt needs only the user's name and the
    // configuration, and sending should not hold up other users of the store.
    lines.push_back(board_prompt(user, c.board.config.sysops));
    for (const auto& chunk : pack_reply_lines(lines, static_cast<std::size_t>(c.max_packet)))
        agw_send_board_chunk(chunk, c, *slot, ctx.host);
}

// Needs both a free tab to show the chat and a free incoming slot to hold it. Both are looked up
// before anything is changed, so a refusal leaves no half-made session behind.
void direct_chat_connect(const AgwCall& remote, const AgwCall& station, const std::string& remote_text,
                         AgwDispatchContext& ctx) {
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        const auto free_tab = free_chat_tab(c);
        const auto slot = free_slot(c.incoming_sessions);
        if (!free_tab || !slot) {
            ctx.host.log_raw("Direct chat: connect from " + remote_text + " refused (all connections busy)");
            send_disconnect(c, station.callsign, station.ssid, remote);
            return;
        }
        const std::uint64_t tab = *free_tab;
        Session s = incoming_session(*slot, remote);
        // The local end is kept per session because a direct chat answers under the station's
        // callsign, not the board's.
        s.local_call = station.callsign;
        s.local_ssid = station.ssid;
        s.direct_chat = true;
        s.tab = tab;
        s.max_packet = kDirectChatMaxPacket;
        c.incoming_sessions[*slot] = std::move(s);
        // Tabs count from 0 inside the program and from 1 in the log: tab 0 is written as C1.
        ctx.host.log_raw("Direct chat: " + remote_text + " connected to " +
                         callsign_text(station.callsign, station.ssid) + " on C" + std::to_string(tab + 1) +
                         " (AGWPE)");
        // Session events leave under the link's lock, so they keep their order.
        ctx.host.emit("session-connected",
                      Json{{"tab", tab}, {"remote", callsign_text(remote.callsign, remote.ssid)}, {"incoming", true}});
    }
}

// Finds the tab that asked for this connection, marks its session connected and records the link
// that agw_connected_data and agw_disconnected look up later. A confirmation that no pending
// connect matches changes nothing.
void confirm_outgoing(const AgwCall& remote, const AgwCall& called, AgwDispatchContext& ctx) {
    std::optional<std::uint64_t> tab;
    bool quiet = false;
    auto lock = ctx.conn->lock();
    {
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        // Pending connects are compared with the upper-case form of the callsign, so an entry can
        // match only if it was stored in upper case. The session and the link below keep the
        // callsign as received.
        const std::string wanted = upper_case(remote.callsign);
        // Deliberate: the SSID is compared as well, so a connect to one SSID
        // is never confirmed by another station with the same callsign.
        for (auto it = c.pending_connects.rbegin(); it != c.pending_connects.rend(); ++it) {
            // The search runs from the back, so the last matching entry wins. If tabs 1 and 3 both
            // wait for the same call and SSID, in that order, tab 3 is confirmed and tab 1 stays
            // pending.
            if (it->remote == wanted && it->remote_ssid == remote.ssid) {
                tab = it->tab;
                break;
            }
        }
        if (!tab) return;
        // Drops each pending entry of the confirmed tab, not just the one that matched, so a
        // leftover cannot claim a later confirmation for it.
        std::erase_if(c.pending_connects, [&](const PendingConnect& p) { return p.tab == *tab; });
        // The bound protects the array access. For a tab number outside the table no session is
        // updated, but the link is still recorded and the event still sent, as quiet stays false.
        if (*tab < kSessionSlots) {
            Session& s = c.sessions[*tab];
            s.state = SessionState::Connected;
            s.remote = remote.callsign;
            s.remote_ssid = remote.ssid;
            quiet = s.quiet;
        }
    }
    // Deliberate: one confirmed link per tab, so an older record for the tab
    // cannot catch the new link's data or disconnect.
    std::erase_if(ctx.links, [&](const AgwLink& l) { return l.tab == *tab; });
    ctx.links.push_back(AgwLink{remote.callsign, remote.ssid, called.callsign, called.ssid, *tab});
    if (!quiet)
        ctx.host.emit("session-connected",
                      Json{{"tab", *tab}, {"remote", remote.callsign}, {"remote_ssid", remote.ssid}});
}

// ---- 'D' ----

// True when the data belonged to a direct chat (delivered or dropped).
bool direct_chat_data(const AgwFrame& frame, const AgwCall& remote, const AgwCall& called,
                      const AgwCall& station, AgwDispatchContext& ctx) {
    // Slot and generation are noted under a first lock, the text is converted without it, and a
    // second lock checks that the same caller is still there before the events leave.
    std::optional<std::size_t> slot;
    std::uint64_t generation = 0;
    {
        auto lock = ctx.conn->lock();
        // An aborted link reports the data as handled, so the caller stops instead of trying the
        // board and the tabs.
        if (ctx.token.is_aborted()) return true;
        const Connection& c = ctx.conn->conn;
        slot = find_agw_direct_chat(c.incoming_sessions, remote, called, station);
        if (slot) generation = c.incoming_sessions[*slot]->generation;
    }
    if (!slot) return false;
    const std::string text = display_text(frame.data);
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return true;
    const auto& s = ctx.conn->conn.incoming_sessions[*slot];
    // The slot was emptied or taken by someone else during the conversion. The text is dropped and
    // still counts as handled, so it cannot turn up in another session.
    if (!s || s->generation != generation) return true;
    ctx.host.emit("session-iframe", Json{{"tab", s->tab}, {"text", text}, {"ns", 0}});
    if (is_bell_command(text)) ctx.host.emit("chat-bell", Json{{"tab", s->tab}});
    return true;
}

// Runs one frame of user text through the board and sends the answer. The reply is computed with
// the link and the store locked, cut into chunks with neither held, and sent under the link's lock
// again.
void board_data(const AgwFrame& frame, std::size_t slot, AgwDispatchContext& ctx) {
    const std::string text = utf8_lossy(as_text(frame.data));
    BoardReply reply;
    std::uint64_t generation = 0;
    std::size_t max_packet = kDirectChatMaxPacket;
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        auto& s = c.incoming_sessions[slot];
        if (!s || !c.board.store) return;
        // Remembered for the sending steps below, which must not deliver this reply to a station
        // that took over the slot in between.
        generation = s->generation;
        max_packet = static_cast<std::size_t>(s->max_packet);
        auto store = c.board.store->lock();
        reply = board_feed_text(s->board_input, s->board_session ? &*s->board_session : nullptr, *store, c.board.config, text);
    }
    // Uses the packet size copied from the session, because s may no longer be read once its lock
    // is gone.
    const auto chunks = reply.lines.empty() ? std::vector<std::string>{} : pack_reply_lines(reply.lines, max_packet);
    if (reply.hangup) {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        auto& s = c.incoming_sessions[slot];
        if (!s || s->generation != generation) return;
        // Deliberate: the reply goes out before the disconnect request, as on
        // a KISS link, so the user sees the board's last words.
        for (const auto& chunk : chunks) agw_send_board_chunk(chunk, c, slot, ctx.host);
        // The remote call must be read before the reset on the next line destroys the session. The
        // slot is free at once, without waiting for the server to report the disconnect.
        send_disconnect(c, c.board.callsign, c.board.ssid, AgwCall{s->remote, s->remote_ssid});
        c.incoming_sessions[slot].reset();
        return;
    }
    // One lock per chunk, so an operator's command may go out in between.
    for (const auto& chunk : chunks) {
        // Every round has to look up the slot again, as the user may have left while the lock was
        // free; the rest of the reply is then dropped.
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        const auto& s = c.incoming_sessions[slot];
        if (!s || s->generation != generation) return;
        agw_send_board_chunk(chunk, c, slot, ctx.host);
    }
}

}  // namespace

// Trims before parsing, so padding does not become part of the callsign: " AB1C-7 " gives "AB1C"
// and 7. Letter case is left alone, which matters because AgwCall::is compares exactly.
AgwCall agw_read_call(std::string_view call_text) {
    auto [callsign, ssid] = parse_callsign(agw_text::trim(call_text));
    return AgwCall{std::move(callsign), ssid};
}

// Gives the slot of the user whose call is at one end of the frame while the board's call is at
// the other, in either order. A disabled board has no users, whatever the slots hold. The caller
// must hold the link's lock, and the index is good only as long as that lock is kept.
std::optional<std::size_t> find_agw_board_user(const MessageBoard& board, const IncomingSlots& slots,
                                               const AgwCall& a, const AgwCall& b) {
    if (!board.enabled) return std::nullopt;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        if (!s) continue;
        if ((a.is(board.callsign, board.ssid) && b.is(s->remote, s->remote_ssid)) ||
            (b.is(board.callsign, board.ssid) && a.is(s->remote, s->remote_ssid)))
            return i;
    }
    return std::nullopt;
}

// Like find_agw_board_user, but against the station's own call, and only for incoming slots marked
// as direct chats; board users in the same table are passed over.
std::optional<std::size_t> find_agw_direct_chat(const IncomingSlots& slots, const AgwCall& a, const AgwCall& b,
                                                const AgwCall& station) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        if (!s || !s->incoming || !s->direct_chat) continue;
        if ((a.is(station.callsign, station.ssid) && b.is(s->remote, s->remote_ssid)) ||
            (b.is(station.callsign, station.ssid) && a.is(s->remote, s->remote_ssid)))
            return i;
    }
    return std::nullopt;
}

// Sends one chunk to the user in the slot and shows it in the monitor. Call it with the link's
// lock held, since it reads the slot and writes to the connection; an index out of range or an
// empty slot is ignored.
void agw_send_board_chunk(std::string_view chunk, Connection& conn, std::size_t slot, const AppHost& host) {
    if (slot >= conn.incoming_sessions.size() || !conn.incoming_sessions[slot]) return;
    const Session& s = *conn.incoming_sessions[slot];
    // The line ending becomes part of the payload, so the monitor row's length includes it:
    // "Hello" is reported as 7 bytes.
    const std::string payload = std::string(chunk) + "\r\n";
    if (agw_write(conn, agw_data_frame(conn.board.callsign, conn.board.ssid, s.remote, s.remote_ssid,
                                       agw_as_bytes(payload))))
        return;
    // Reached only if the test of agw_write's result above did not return, so one outcome of the
    // write leaves no row in the monitor.
    UnprotoFrame row;
    row.source = callsign_text(conn.board.callsign, conn.board.ssid);
    row.dest = callsign_text(s.remote, s.remote_ssid);
    row.info = payload;
    row.formatted = row.source + ">" + row.dest + ": " + payload;
    row.frame_type = "I";
    row.radio_header = "radio: " + row.source + " to " + row.dest + " ctl I pid=F0(Text) len " +
                       std::to_string(payload.size());
    row.sent = true;
    unproto_frame_event(host, row);
}

// Sorts a connect into four outcomes: refused for a disabled board, a new board user, a new direct
// chat, or the confirmation of a tab's own connect. The board is tested first, so a call
// configured for both board and station reaches the board.
void agw_connected(const AgwFrame& frame, AgwDispatchContext& ctx) {
    const AgwCall remote = agw_read_call(frame.call_from);
    const AgwCall called = agw_read_call(frame.call_to);
    const std::string remote_text(agw_text::trim(frame.call_from));
    const auto listener = board_listener_config(ctx.host);

    if (listener && !listener->enabled && called.is(listener->callsign, listener->ssid)) {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        ctx.host.log_raw("Message board: connect from " + remote_text + " refused (board disabled)");
        send_disconnect(ctx.conn->conn, listener->callsign, listener->ssid, remote);
        return;
    }
    const bool to_board = listener && listener->enabled && called.is(listener->callsign, listener->ssid);
    bool tab_match = false;
    {
        // Only the answer is kept, and the lock is released at the end of this block, because each
        // of the handlers below takes it for itself.
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        tab_match = tab_session_has(ctx.conn->conn, remote);
    }
    if (to_board) return board_connect(remote, called, remote_text, ctx);
    // A tab already dealing with this station means the frame can be the answer to its own
    // connect, even though it names the station's call; opening a direct chat would then leave
    // that tab waiting.
    if (!tab_match) {
        if (const auto station = station_callsign_from_settings(ctx.host);
            station && called.is(station->first, station->second))
            return direct_chat_connect(remote, AgwCall{station->first, station->second}, remote_text, ctx);
    }
    confirm_outgoing(remote, called, ctx);
}

// Offers the data to a direct chat, then to the board, then to a confirmed tab link. Data that
// fits none of them is dropped without an event.
void agw_connected_data(const AgwFrame& frame, AgwDispatchContext& ctx) {
    const AgwCall remote = agw_read_call(frame.call_from);
    const AgwCall called = agw_read_call(frame.call_to);

    if (const auto station = station_callsign_from_settings(ctx.host)) {
        const AgwCall station_call{station->first, station->second};
        bool tab_match = false;
        {
            auto lock = ctx.conn->lock();
            if (ctx.token.is_aborted()) return;
            tab_match = tab_session_has(ctx.conn->conn, remote);
        }
        // The call order matters: direct_chat_data runs only after the two cheap tests, and its
        // false result lets the frame go on to the board and the tabs.
        if (called.is(station_call.callsign, station_call.ssid) && !tab_match &&
            direct_chat_data(frame, remote, called, station_call, ctx))
            return;
    }

    std::optional<std::size_t> board_slot;
    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        const Connection& c = ctx.conn->conn;
        // Tests the board state held by the link rather than the settings, so data follows the
        // board its sessions were opened on.
        if (c.board.enabled && called.is(c.board.callsign, c.board.ssid))
            board_slot = find_agw_board_user(c.board, c.incoming_sessions, remote, called);
    }
    if (board_slot) return board_data(frame, *board_slot, ctx);

    const auto link = find_link(ctx.links, remote, called);
    if (link == ctx.links.end()) return;
    const std::uint64_t tab = link->tab;
    const std::string text = display_text(frame.data);
    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    // The range test comes first so that the array is not read beyond its end; a tab outside it is
    // treated as not quiet.
    const bool quiet = tab < kSessionSlots && ctx.conn->conn.sessions[tab].quiet;
    if (!quiet) ctx.host.emit("session-iframe", Json{{"tab", tab}, {"text", text}, {"ns", 0}});
}

// Looks for the ended session among board users, direct chats, confirmed links and lastly tabs
// still connecting. The last step is the fallback: a disconnect for a connection that was never
// confirmed means the attempt failed.
void agw_disconnected(const AgwFrame& frame, AgwDispatchContext& ctx) {
    const AgwCall remote = agw_read_call(frame.call_from);
    const AgwCall called = agw_read_call(frame.call_to);

    {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        Connection& c = ctx.conn->conn;
        if (const auto slot = find_agw_board_user(c.board, c.incoming_sessions, remote, called)) {
            // No event is sent, matching board_connect, which announces no tab session either.
            c.incoming_sessions[*slot].reset();
            return;
        }
    }

    if (const auto station = station_callsign_from_settings(ctx.host)) {
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        auto& slots = ctx.conn->conn.incoming_sessions;
        if (const auto slot = find_agw_direct_chat(slots, remote, called, AgwCall{station->first, station->second})) {
            // The tab number is saved first, because the reset destroys the session that holds it.
            const auto tab = slots[*slot]->tab;
            slots[*slot].reset();
            ctx.host.emit("session-disconnected", Json{{"tab", tab}, {"reason", "Disconnected"}});
            return;
        }
    }

    if (const auto link = find_link(ctx.links, remote, called); link != ctx.links.end()) {
        // A copy is needed, since erasing the element invalidates the iterator. The record goes
        // even if the tab has since moved on to another station.
        const AgwLink ended = *link;
        ctx.links.erase(link);
        auto lock = ctx.conn->lock();
        if (ctx.token.is_aborted()) return;
        {
            if (ended.tab < kSessionSlots) {
                Session& s = ctx.conn->conn.sessions[ended.tab];
                // Deliberate: a late 'd' for a link the operator already closed
                // leaves the tab alone unless it still belongs to that station.
                if (s.state != SessionState::Disconnected && s.remote == ended.remote &&
                    s.remote_ssid == ended.remote_ssid) {
                    s.state = SessionState::Disconnected;
                    s.remote_ssid = 0;
                    s.remote.clear();
                    reset_session_link(s);
                    if (!s.quiet)
                        ctx.host.emit("session-disconnected",
                                      Json{{"tab", ended.tab}, {"reason", "Remote disconnected"}});
                }
            }
        }
        return;
    }

    auto lock = ctx.conn->lock();
    if (ctx.token.is_aborted()) return;
    // Ends at most one attempt per frame: the first waiting tab whose station is at either end of
    // the frame is closed, and the return leaves the others waiting.
    for (Session& s : ctx.conn->conn.sessions) {
        if (s.state != SessionState::AwaitingConnect) continue;
        // Deliberate: callsign and SSID, so the failure of one connect never
        // ends another tab's connect to the same callsign.
        if (!remote.is(s.remote, s.remote_ssid) && !called.is(s.remote, s.remote_ssid)) continue;
        s.state = SessionState::Disconnected;
        s.remote_ssid = 0;
        s.remote.clear();
        reset_session_link(s);
        if (!s.quiet) ctx.host.emit("session-disconnected", Json{{"tab", s.tab}, {"reason", "Failed to connect"}});
        return;
    }
}

}  // namespace vyr
