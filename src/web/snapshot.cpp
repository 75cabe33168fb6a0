#include "web/snapshot.h"

#include "app/state.h"
#include "kernel/session.h"
#include "web/dispatch.h"

namespace vyr {

namespace {

// The tab sessions in use, by tab number; read with the link locked.
Json tab_snapshot(const Connection& conn) {
    Json tabs = Json::array();
    for (std::size_t tab = 0; tab < conn.sessions.size(); ++tab) {
        const Session& s = conn.sessions[tab];
        if (s.state == SessionState::Disconnected) continue;
        tabs.push_back(Json{{"tab", tab},
                            {"state", std::string(session_state_name(s.state))},
                            {"remote", s.remote},
                            {"remoteSsid", s.remote_ssid}});
    }
    return tabs;
}

}  // namespace

Json connections_snapshot(const std::shared_ptr<AppState>& state) {
    Json list = Json::array();
    if (!state) return list;
    std::lock_guard state_lock(state->mutex);
    for (const auto& cell : state->connections) {
        const auto lock = cell->lock();
        const Connection& c = cell->conn;
        list.push_back(Json{{"connected", c.connected},
                            {"host", c.host},
                            {"id", c.id},
                            {"label", c.label},
                            {"port", c.port},
                            {"protocol", std::string(tnc_protocol_name(c.protocol))},
                            {"tabs", tab_snapshot(c)}});
    }
    return list;
}

Json state_snapshot(const WebContext& ctx) {
    Json snapshot = web_info_value();
    snapshot["connections"] = connections_snapshot(ctx.state);
    snapshot["events"] = ctx.hub->replay_snapshot();
    return snapshot;
}

Json snapshot_message(const WebContext& ctx) {
    Json snapshot = web_info_value();
    snapshot["type"] = "snapshot";
    snapshot["events"] = ctx.hub->replay_snapshot();
    snapshot["connections"] = connections_snapshot(ctx.state);
    return snapshot;
}

}  // namespace vyr
