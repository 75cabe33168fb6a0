#include "web/snapshot.h"

#include "station/state.h"
#include "station/session_record.h"
#include "web/dispatch.h"
#include "web/json_text.h"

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

// `text` is a compact object whose "events" member is an empty array; the
// result is the pieces that, one after another, are that object with the
// events' texts in the array, each event the hub's own shared text. The
// member is found by its key: every quote inside a string is escaped, so
// `"events":` cannot occur in one, and no other object of a snapshot has a
// member of that name.
std::vector<WebHub::Text> pieces_around(const std::string& text, const std::vector<WebHub::Text>& events) {
    static constexpr std::string_view slot = R"("events":[])";
    static const auto comma = std::make_shared<const std::string>(",");
    const auto at = text.find(slot);
    if (at == std::string::npos) return {std::make_shared<const std::string>(text)};
    const auto split = at + slot.size() - 1;  // before the closing bracket
    std::vector<WebHub::Text> pieces;
    pieces.reserve(2 * events.size() + 2);
    pieces.push_back(std::make_shared<const std::string>(text, 0, split));
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) pieces.push_back(comma);
        pieces.push_back(events[i]);
    }
    pieces.push_back(std::make_shared<const std::string>(text, split));
    return pieces;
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

SnapshotParts state_snapshot_pieces(const WebContext& ctx) {
    Json snapshot = web_info_value();
    snapshot["connections"] = connections_snapshot(ctx.state);
    snapshot["events"] = Json::array();
    return std::make_shared<const std::vector<WebHub::Text>>(
        pieces_around(compact_sorted(snapshot), ctx.hub->replay_snapshot()));
}

SnapshotParts snapshot_message_pieces(const WebContext& ctx) {
    Json snapshot = web_info_value();
    snapshot["type"] = "snapshot";
    auto [version, events] = ctx.hub->replay_with_version();
    snapshot["events"] = Json::array();
    snapshot["connections"] = connections_snapshot(ctx.state);
    std::string head = compact_sorted(snapshot);
    if (ctx.snapshots)
        if (auto shared = ctx.snapshots->find(version, head)) return shared;
    auto parts = std::make_shared<const std::vector<WebHub::Text>>(pieces_around(head, events));
    if (ctx.snapshots) ctx.snapshots->keep(version, std::move(head), parts);
    return parts;
}

SnapshotParts SnapshotCache::find(std::uint64_t replay_version, const std::string& head) {
    std::lock_guard lock(mutex_);
    if (replay_version != replay_version_ || head != head_) return nullptr;
    return parts_.lock();
}

void SnapshotCache::keep(std::uint64_t replay_version, std::string head, const SnapshotParts& parts) {
    std::lock_guard lock(mutex_);
    replay_version_ = replay_version;
    head_ = std::move(head);
    parts_ = parts;
}

}  // namespace vyr
