/*
 * Turns a dialled KISS TNC into a listed link, and removes links by id. kiss_connect works in a
 * fixed order: dial and get a reservation ticket, read the link settings, build the connection
 * cell, start its tasks under the cell's lock, then present the ticket to have the link listed.
 * The connected event follows that last step; a link whose ticket is no longer accepted is torn
 * down instead. parse_tnc_protocol checks the protocol argument and touches no station state.
 */
#include "commands/tnc_commands.h"

#include <boost/asio/this_coro.hpp>

#include "beacon/beacon.h"
#include "station/events.h"
#include "station/host.h"
#include "station/tcp_connect.h"
#include "commands/connection_lookup.h"
#include "commands/off_network.h"
#include "commands/tnc_dial.h"
#include "kiss/kiss_frame.h"
#include "kiss/kiss_link.h"
#include "receive/kiss_rx.h"
#include "kiss/kiss_write.h"

namespace vyr {

namespace asio = boost::asio;

std::variant<TncProtocol, std::string> parse_tnc_protocol(const ParsedJson& value) {
    const auto by_name = [](const std::string& name) -> std::optional<TncProtocol> {
        if (name == "KISS") return TncProtocol::KISS;
        if (name == "AGW") return TncProtocol::AGW;
        return std::nullopt;
    };
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        // The size check makes begin() the sole member: {"AGW": null} yields "AGW", while {"AGW":
        // 1} gets the invalid-value error.
        name = value.begin().key();
    } else {
        return "invalid value " + value.dump() + ", expected \"KISS\" or \"AGW\"";
    }
    // Matching is case-sensitive, so "kiss" has the right shape but ends in the unknown-variant
    // error.
    if (const auto protocol = by_name(name)) return *protocol;
    return "unknown variant `" + name + "`, expected `KISS` or `AGW`";
}

namespace {

struct KissLinkSettings {
    LinkParams params;  // the fixed set unless the settings say otherwise
    std::uint8_t txdelay = 30;
    std::uint8_t persistence = 63;
    std::uint8_t slot_time = 10;
};

KissLinkSettings kiss_link_settings(const AppHost& host) {
    KissLinkSettings out;
    const auto load = host.load_settings();
    const auto* s = std::get_if<AppSettings>(&load);
    // Without readable settings the member defaults stand, so the connect goes on.
    if (!s) return out;
    out.params.t1_ms = s->kissT1Ms;
    out.params.t2_ms = s->kissT2Ms;
    out.params.t3_ms = s->kissT3Ms;
    out.params.ka_check_ms = s->kissKaCheckMs;
    out.params.max_packet = s->messageBoardMaxPacketSize;
    // Only the low byte of these counts (a TXDELAY of 300 goes out as 44).
    out.params.n2_max = static_cast<std::uint8_t>(s->kissN2Max & 0xFF);
    out.txdelay = static_cast<std::uint8_t>(s->kissTxdelay & 0xFF);
    out.persistence = static_cast<std::uint8_t>(s->kissP & 0xFF);
    out.slot_time = static_cast<std::uint8_t>(s->kissSlotTime & 0xFF);
    return out;
}

}  // namespace

asio::awaitable<CommandResult> kiss_connect(AppStateRef state, EventSinkPtr sink, std::string id, std::string label,
                                            std::string host, std::uint16_t port, std::string callsign,
                                            std::uint8_t ssid, TncTimings timings) {
    // Made first because the dial, the record and the beacon task are all given this same strand.
    const auto strand = new_link_strand(co_await asio::this_coro::executor);
    auto dialled = co_await dial_tnc(state, host, port, "KISS", strand, timings.dial_deadline);
    if (auto* sentence = std::get_if<std::string>(&dialled))
        co_return CommandResult::error(std::move(*sentence));
    auto& [ticket, streams] = std::get<TncDial>(dialled);

    const auto link_host = app_host_from_sink(sink);
    // Awaited before the cell's lock is taken; the locked block below has no suspension point.
    co_await preload_link_board(*link_host);
    const auto link = kiss_link_settings(*link_host);
    auto record = new_connection(id, std::move(label), host, port, TncProtocol::KISS, std::move(streams.writer),
                                 std::move(callsign), ssid, link_host, link.params, timings);
    record.strand = strand;
    record.kiss_link = std::make_shared<KissLink>(host, port);
    record.board_seats = state->board_seats;
    auto cell = make_connection_cell(std::move(record));
    {
        // The task handles and the connected flag are set under one lock, so the next holder finds
        // them complete.
        auto lock = cell->lock();
        cell->conn.rx_handle = spawn_kiss_rx_task(std::move(streams.reader), cell, sink, id);
        cell->conn.beacon_handle = spawn_beacon_task(strand, cell, sink, false);
        cell->conn.connected = true;
        // A TNC that refuses a parameter still carries frames.
        kiss_set_param(cell->conn, kiss::CMD_TXDELAY, link.txdelay);
        kiss_set_param(cell->conn, kiss::CMD_P, link.persistence);
        kiss_set_param(cell->conn, kiss::CMD_SLOTTIME, link.slot_time);
    }
    // The tasks are already running here, so a cell that is refused its place has to be torn down,
    // not merely dropped.
    if (!list_dialled_link(*state, cell, ticket)) {
        tear_down_links({cell});
        co_return CommandResult::error(kSupersededConnect);
    }
    if (sink) sink->emit(events::tnc_connected, events::link_payload(id));
    co_return CommandResult::ok();
}

namespace {

CommandResult disconnect_tnc(AppState& state, const std::string& id) {
    if (!remove_connection(state, id)) return CommandResult::error(kConnectionNotFound);
    return CommandResult::ok();
}

}  // namespace

CommandResult kiss_disconnect(AppState& state, const std::string& id) { return disconnect_tnc(state, id); }

CommandResult agw_disconnect_server(AppState& state, const std::string& id) { return disconnect_tnc(state, id); }

}  // namespace vyr
