/*
 * Runs operator commands on links to an AGWPE server by turning each into frames written through
 * agw_write. agw_connect dials, builds the Connection inside a shared cell, registers callsigns,
 * starts the tasks and only then lists the link, so other commands can find it by id. The session
 * commands look up the cell, hold its lock from the first look at the Connection to the last
 * change or event, and pick the session by tab. A refused write comes back as the command's error,
 * and no echo or event follows it. The neutral forms choose between these bodies and the KISS ones
 * by the cell's protocol.
 */
#include "commands/agw_commands.h"

#include <algorithm>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "text/event_names.h"
#include "agw/frame.h"
#include "agw/monitor_event.h"
#include "listeners/agw_listeners.h"
#include "receive/agw_rx_loop.h"
#include "beacon/beacon.h"
#include "station/tcp_connect.h"
#include "station/board_host.h"
#include "board/board_load.h"
#include "agw/link_write.h"
#include "station/host.h"
#include "station/monitor.h"
#include "commands/connection_lookup.h"
#include "commands/off_network.h"
#include "commands/sentences.h"
#include "commands/session_commands.h"
#include "commands/tnc_dial.h"
#include "text/packet_text.h"
#include "commands/tnc_commands.h"
#include "ax25/ax25.h"
#include "connected/session_link.h"
#include "text/upper_case.h"

namespace vyr {
namespace {

// A call as the AGWPE monitor echo shows it: the callsign part upper-cased,
// "-SSID" from the text when it carries one, else the fallback SSID.
std::string echo_call(std::string_view text, std::uint8_t fallback_ssid) {
    // An SSID of 0 from the text counts as none: with fallback 2, "n0call-7" shows SSID 7, while
    // "n0call" and "n0call-0" both show SSID 2.
    const auto [callsign, ssid] = parse_callsign(text);
    const std::uint8_t shown = ssid != 0 ? ssid : fallback_ssid;
    return call_with_ssid(upper_case(callsign), shown);
}

// Puts a row for a frame just sent into the monitor. The callers reach it only after agw_write
// succeeded and still hold the link's lock, so rows of one link keep the order of its writes.
void echo(const EventSinkPtr& sink, std::string source, std::string dest, std::string info, std::string formatted,
          std::string frame_type, std::vector<std::string> digis, std::string radio_header) {
    if (!sink) return;
    unproto_frame_event(AppHost(sink), agw_sent_row(std::move(source), std::move(dest), std::move(info),
                                                    std::move(formatted), std::move(frame_type), std::move(digis),
                                                    std::move(radio_header)));
}

// A command may run without a sink; its events are then dropped and the command's result is
// unaffected.
void emit(const EventSinkPtr& sink, std::string_view event, const Json& payload) {
    if (sink) sink->emit(event, payload);
}

}  // namespace

// Parameters are taken by value because the coroutine suspends during the dial and the board
// preload, when a caller's references could already be gone. After the preload nothing suspends,
// so the link is built, started and listed in one go.
boost::asio::awaitable<CommandResult> agw_connect(AppStateRef state, EventSinkPtr sink, std::string id,
                                                  std::string label, std::string host, std::uint16_t port,
                                                  std::string callsign, std::uint8_t ssid, TncTimings timings) {
    // The strand exists before the dial because the sockets are opened on it; the same strand is
    // stored in the Connection and given to both tasks.
    const auto strand = new_link_strand(co_await boost::asio::this_coro::executor);
    auto dialled = co_await dial_tnc(state, host, port, "AGWPE", strand, timings.dial_deadline);
    // The dial yields either an operator sentence or a TncDial. The ticket stands for this
    // attempt's reservation of host and port: a failure hands it back through release_dial, a
    // success spends it in list_dialled_link.
    if (auto* sentence = std::get_if<std::string>(&dialled)) co_return CommandResult::error(std::move(*sentence));
    const auto ticket = std::get<TncDial>(dialled).ticket;
    TncStreams streams = std::move(std::get<TncDial>(dialled).streams);

    // An empty callsign becomes N0CALL once, here, so the Connection and the registration frame
    // below carry the same call.
    const std::string station = callsign.empty() ? std::string("N0CALL") : callsign;
    const AppHostPtr host_handle = app_host_from_sink(sink);
    // Awaited before the cell's lock exists, since the locked block further down must not suspend.
    co_await preload_link_board(*host_handle);
    // Every AGWPE link gets the fixed parameters: the server runs AX.25.
    Connection conn = new_connection(id, label, host, port, TncProtocol::AGW, std::move(streams.writer), station, ssid,
                                     host_handle, LinkParams{}, timings);
    conn.strand = strand;
    conn.board_seats = state->board_seats;
    conn.board = board_load(settings_or_default(host_handle->load_settings()), host_handle->data_dir());
    const ConnectionRef cell = make_connection_cell(std::move(conn));
    // Ends an attempt whose cell already exists: the reservation is released and the cell torn
    // down. It must be called without the cell's lock.
    const auto fail = [&](std::string text) {
        release_dial(*state, host, port, ticket);
        tear_down_links({cell});
        return CommandResult::error(std::move(text));
    };
    {
        auto lock = cell->lock();
        Connection& c = cell->conn;
        c.writer->on_drained(agw_board_answers_on_room(cell));
        if (const auto written = agw_write(c, agw_register_frame(station, ssid)); !written) {
            // Unlocked by hand because the operand of co_return is evaluated before locals are
            // destroyed; otherwise fail would tear the cell down with its lock still held.
            lock.unlock();
            co_return fail(written.error());
        }
        // Registered whether or not the board is enabled: the dispatcher
        // refuses connects to a disabled board itself.
        if (const auto board = board_listener_config(*host_handle))
            (void)agw_write(c, agw_register_frame(board->callsign, board->ssid));
        // Unlike the board registration above, whose result is ignored, a failed monitor request
        // ends the connect.
        if (const auto written = agw_write(c, agw_monitor_on_frame()); !written) {
            lock.unlock();
            co_return fail(written.error());
        }
        // Both tasks start under the lock, so code that takes it sees the two handles and the
        // connected flag set together, never a half-started link.
        c.rx_handle = spawn_agw_rx_task(strand, id, std::move(streams.reader), cell, sink);
        c.beacon_handle = spawn_beacon_task(strand, cell, sink, true);
        c.connected = true;
    }
    // A refusal means a later connect took over this host and port while this one was under way.
    // The tasks are already running by now, so the cell has to be torn down and not merely
    // dropped.
    if (!list_dialled_link(*state, cell, ticket)) {
        tear_down_links({cell});
        co_return CommandResult::error(kSupersededConnect);
    }
    // Raised after listing, so a listener that answers with a command for this id can find the
    // link.
    emit(sink, events::tnc_connected, Json{{"id", id}});
    co_return CommandResult::ok();
}

boost::asio::awaitable<CommandResult> connect_to_server(AppStateRef state, EventSinkPtr sink, std::string id,
                                                        std::string label, std::string host, std::uint16_t port,
                                                        std::string callsign, std::uint8_t ssid,
                                                        TncProtocol protocol, TncTimings timings) {
    // Only AGW is tested for; every other protocol value takes the KISS path.
    if (protocol == TncProtocol::AGW)
        co_return co_await agw_connect(std::move(state), std::move(sink), std::move(id), std::move(label),
                                       std::move(host), port, std::move(callsign), ssid, timings);
    co_return co_await kiss_connect(std::move(state), std::move(sink), std::move(id), std::move(label),
                                    std::move(host), port, std::move(callsign), ssid, timings);
}

// The protocol-neutral forms look the link up once and run the body of its
// own protocol.
CommandResult connect_session(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                              std::uint64_t tab, const std::string& remote, std::uint8_t remote_ssid,
                              const std::string& via) {
    // The protocol is read from the cell, not from cell->conn, so no lock is needed here; the
    // chosen body takes it. Passing the cell on also keeps a second lookup from finding a
    // different link.
    const auto cell = find_connection(state, conn_id);
    if (cell && cell->protocol == TncProtocol::AGW)
        return agw_ax25_connect(cell, sink, tab, remote, remote_ssid, via);
    return ax25_connect(cell, sink, tab, remote, remote_ssid, via);
}

CommandResult send_connected_data(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                                  std::uint64_t tab, const std::string& text) {
    const auto cell = find_connection(state, conn_id);
    if (cell && cell->protocol == TncProtocol::AGW) return agw_send_data(cell, sink, tab, text);
    return ax25_send_iframe(cell, sink, tab, text);
}

CommandResult send_ui_frame(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                            const std::string& dest, std::uint8_t dest_ssid, const std::string& text,
                            const std::string& via) {
    const auto cell = find_connection(state, conn_id);
    if (cell && cell->protocol == TncProtocol::AGW) return agw_send_ui(cell, sink, dest, dest_ssid, text, via);
    return ax25_send_ui(cell, sink, dest, dest_ssid, text, via);
}

// Session state and the pending request are set before the write and undone if it fails, all under
// one lock, so no other holder of the lock sees a request that was never sent.
CommandResult agw_ax25_connect(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                               const std::string& remote, std::uint8_t remote_ssid, const std::string& via) {
    if (tab >= kSessionSlots) return CommandResult::error(kTabOutOfRange);
    if (!cell) return CommandResult::error(kConnectionNotFound);
    auto lock = cell->lock();
    Connection& c = cell->conn;

    // Deliberate: a path longer than an address field can carry is refused
    // before anything changes, as on a KISS link.
    const auto [path, path_error] = digipeater_path(via);
    if (path_error) return CommandResult::error(*path_error);

    // The tab's own slot, not shown_session: a connect always uses the tab itself. The range check
    // at the top guards this index.
    Session& s = c.sessions[tab];
    s.state = SessionState::AwaitingConnect;
    s.remote = upper_case(remote);
    s.remote_ssid = remote_ssid;
    reset_session_link(s);
    // Earlier requests of this tab go first, leaving one per tab, so an answer is matched against
    // the newest remote only.
    std::erase_if(c.pending_connects, [&](const PendingConnect& p) { return p.tab == tab; });
    c.pending_connects.push_back(PendingConnect{s.remote, tab, remote_ssid});

    if (const auto written = agw_write(c, agw_connect_frame(c.callsign, c.ssid, remote, remote_ssid, path));
        !written) {
        // Deliberate: a request that never reached the server leaves the tab
        // free instead of waiting for an answer that cannot come.
        s.state = SessionState::Disconnected;
        s.remote.clear();
        s.remote_ssid = 0;
        std::erase_if(c.pending_connects, [&](const PendingConnect& p) { return p.tab == tab; });
        return CommandResult::error(written.error());
    }

    const std::string src = echo_call(c.callsign, c.ssid);
    const std::string dst = echo_call(remote, remote_ssid);
    std::string path_text;
    // Joined with commas and no leading one: digipeaters RELAY and WIDE2-1 give "RELAY,WIDE2-1"; a
    // direct connect leaves the text empty.
    for (const auto& digi : path) path_text += (path_text.empty() ? "" : ",") + digi;
    const std::string radio = radio_header(RadioHeaderForm::Agw, src, dst, path_text, "SABM+ pid=00", 0);
    echo(sink, src, dst, "", src + ">" + dst + ": [SABM+]", "SABM+", path, radio);
    // A quiet session loses only this event; the monitor row above is shown regardless.
    if (!s.quiet)
        emit(sink, events::session_connecting, Json{{"tab", tab}, {"remote", remote}, {"remote_ssid", remote_ssid}});
    return CommandResult::ok();
}

CommandResult agw_disconnect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                             std::uint64_t tab) {
    if (tab >= kSessionSlots) return CommandResult::error(kTabOutOfRange);
    const ConnectionRef cell = find_connection(state, conn_id);
    if (!cell) return CommandResult::error(kConnectionNotFound);
    {
        auto lock = cell->lock();
        Connection& c = cell->conn;
        Session* s = shown_session(c, tab);
        if (!s || s->state == SessionState::Disconnected) return CommandResult::error(kNotConnected);

        // The source call depends on the session, so the frame and the echo both use this pair and
        // not the link's own call directly.
        const auto [local, local_ssid] = session_source_call(*s, c.callsign, c.ssid);
        // Written before any state changes, the reverse of the connect: a failed write leaves the
        // session as it was, and the operator can try again.
        if (const auto written = agw_write(c, agw_disconnect_frame(local, local_ssid, s->remote, s->remote_ssid));
            !written)
            return CommandResult::error(written.error());

        // Built before the branches below, which clear the remote call or reset the session it is
        // read from.
        const std::string src = echo_call(local, local_ssid);
        const std::string dst = echo_call(s->remote, s->remote_ssid);
        echo(sink, src, dst, "", src + ">" + dst + ": [DISC+]", "DISC+", {},
             radio_header(RadioHeaderForm::Agw, src, dst, "", "DISC+ pid=00", 0));

        // The tab's own session ends without an event from here; only a chat raises
        // session_disconnected.
        if (s->table == SlotTable::Tab) {
            s->state = SessionState::Disconnected;
            s->remote.clear();
            s->outstanding = false;
            // Deliberate: the tab's request goes with it, so a late answer
            // from the server cannot reopen a tab the operator closed.
            std::erase_if(c.pending_connects, [&](const PendingConnect& p) { return p.tab == tab; });
            return CommandResult::ok();
        }
        // Copied out first, because s must not be read once its slot is reset.
        const auto chat_tab = s->tab;
        c.incoming_sessions[s->index].reset();
        // Under the link's lock, so it leaves in order with the link's own
        // session events.
        emit(sink, events::session_disconnected, Json{{"tab", chat_tab}, {"reason", "Disconnect requested"}});
    }
    return CommandResult::ok();
}

CommandResult agw_send_data(const ConnectionRef& cell, const EventSinkPtr& sink, std::uint64_t tab,
                            const std::string& text) {
    if (tab >= kSessionSlots) return CommandResult::error(kTabOutOfRange);
    if (!cell) return CommandResult::error(kConnectionNotFound);
    auto lock = cell->lock();
    Connection& c = cell->conn;
    // Only a Connected session carries data; timer recovery is the server's
    // business on this link.
    Session* s = shown_session(c, tab);
    // Having no session on the tab and having one in another state, such as AwaitingConnect, get
    // the same answer.
    if (!s || s->state != SessionState::Connected) return CommandResult::error(kNotConnected);

    const std::string wire = to_wire_text(text);
    const auto [source, source_ssid] = session_source_call(*s, c.callsign, c.ssid);
    if (const auto written =
            agw_write(c, agw_data_frame(source, source_ssid, s->remote, s->remote_ssid, agw_as_bytes(wire)));
        !written)
        return CommandResult::error(written.error());

    // CRLF is folded before lone CRs are replaced, so "a\r\nb\rc" shows as "a\nb\nc"; the other
    // order would turn each CRLF into two line breaks.
    std::string shown = crlf_to_lf(text);
    std::replace(shown.begin(), shown.end(), '\r', '\n');
    const std::string src = echo_call(source, source_ssid);
    const std::string dst = echo_call(s->remote, s->remote_ssid);
    // The header's length is that of the wire text actually sent, which can differ from the text
    // shown.
    echo(sink, src, dst, shown, src + ">" + dst + ": " + shown, "I", {},
         radio_header(RadioHeaderForm::Agw, src, dst, "", "I pid=F0(Text)", wire.size()));
    // Carries the operator's text as given, neither the wire form nor the monitor form.
    emit(sink, events::session_sent, Json{{"tab", tab}, {"text", text}});
    return CommandResult::ok();
}

// Touches no session and needs none. The text goes out as given, without to_wire_text, and no
// monitor row is added here.
CommandResult agw_send_ui(const ConnectionRef& cell, const EventSinkPtr& /*sink: no event on this link*/,
                          const std::string& dest, std::uint8_t dest_ssid, const std::string& text,
                          const std::string& via) {
    if (!cell) return CommandResult::error(kConnectionNotFound);
    auto lock = cell->lock();
    Connection& c = cell->conn;
    const auto [path, path_error] = digipeater_path(via);
    if (path_error) return CommandResult::error(*path_error);
    // An empty path selects the plain frame; a path with at least one digipeater selects the via
    // form.
    const auto frame = path.empty()
                           ? agw_unproto_frame(c.callsign, c.ssid, dest, dest_ssid, agw_as_bytes(text))
                           : agw_unproto_via_frame(c.callsign, c.ssid, dest, dest_ssid, path, agw_as_bytes(text));
    if (const auto written = agw_write(c, frame); !written) return CommandResult::error(written.error());
    return CommandResult::ok();
}

// An unknown id gives a null cell, which the body turns into kConnectionNotFound, though only
// after its tab check: a bad tab on an unknown link reports the tab.
CommandResult agw_ax25_connect(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                               std::uint64_t tab, const std::string& remote, std::uint8_t remote_ssid,
                               const std::string& via) {
    return agw_ax25_connect(find_connection(state, conn_id), sink, tab, remote, remote_ssid, via);
}

CommandResult agw_send_data(AppState& state, const EventSinkPtr& sink, const std::string& conn_id, std::uint64_t tab,
                            const std::string& text) {
    return agw_send_data(find_connection(state, conn_id), sink, tab, text);
}

CommandResult agw_send_ui(AppState& state, const EventSinkPtr& sink, const std::string& conn_id,
                          const std::string& dest, std::uint8_t dest_ssid, const std::string& text,
                          const std::string& via) {
    return agw_send_ui(find_connection(state, conn_id), sink, dest, dest_ssid, text, via);
}

}  // namespace vyr
