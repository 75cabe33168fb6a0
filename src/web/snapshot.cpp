#include "web/snapshot.h"

#include "logs/utf8.h"
#include "web/dispatch.h"

namespace vyr {

Json connections_snapshot(const std::shared_ptr<AppState>& state) {
    Json list = Json::array();
    if (!state) return list;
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
