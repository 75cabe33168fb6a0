#include "station/state.h"

#include "files/data_dir.h"
#include "files/settings_file.h"
#include "ax25/session_machine.h"

namespace vyr {

std::string_view tnc_protocol_name(TncProtocol protocol) {
    return protocol == TncProtocol::AGW ? "AGW" : "KISS";
}

Connection new_connection(std::string id, std::string label, std::string host, std::uint16_t port,
                          TncProtocol protocol, std::optional<TncWriter> writer, std::string callsign,
                          std::uint8_t ssid, AppHostPtr host_handle, const LinkParams& params,
                          const TncTimings& timings) {
    Connection c;
    c.id = std::move(id);
    c.label = std::move(label);
    c.host = std::move(host);
    c.port = port;
    c.protocol = protocol;
    c.callsign = callsign.empty() ? std::string("N0CALL") : std::move(callsign);
    c.ssid = ssid;
    for (std::size_t i = 0; i < kSessionSlots; ++i) c.sessions[i] = make_tab_session(i);
    c.writer = std::move(writer);
    if (c.writer) c.writer->set_deadline(timings.write_deadline);
    c.host_handle = std::move(host_handle);
    c.params = params;
    c.timings = timings;
    // The link's board from the settings as they are now; the defaults when
    // they cannot be read (not reported). Nothing else of them is kept.
    c.board = board_load(settings_or_default(load_settings_file()), data_dir());
    return c;
}

void give_back_board_seats(Connection& conn) {
    for (auto& slot : conn.incoming_sessions)
        if (slot && slot->board_user) slot->board_user->seat.release();
}

void reset_tnc_state(Connection& conn) {
    conn.connected = false;
    abort_and_clear(conn.rx_handle);
    abort_and_clear(conn.beacon_handle);
    // The incoming sessions stay in their slots, but nothing of theirs may
    // keep sending on a link that is gone.
    for (auto& slot : conn.incoming_sessions)
        if (slot) abort_session_tasks(*slot);
    give_back_board_seats(conn);
    for (auto& session : conn.sessions) {
        abort_session_tasks(session);
        clear_link_work(session);
        end_with_tnc_link(session);
    }
    if (conn.writer) {
        conn.writer->reset();
        conn.writer.reset();
    }
}

}  // namespace vyr
