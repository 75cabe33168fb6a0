#pragma once
// The board console: the operator uses the station's own message board as
// its sysop, without any radio traffic. The conversation and the console's
// store live in AppState under its console lock; every command reads the
// settings and the board first, then holds that lock (never the one of the
// list of links) for the rest of its work, so console lines are handled one
// at a time without holding up lookups or the snapshot.
#include <string_view>

#include "station/state.h"
#include "commands/result.h"

namespace vyr {

// A fresh conversation: greeting and prompt. {"lines", "hangup"}.
CommandResult pbbs_admin_reset(AppState& state);
inline CommandResult pbbs_admin_open(AppState& state) { return pbbs_admin_reset(state); }
// One console line and the board's answer. {"lines", "hangup"}.
CommandResult pbbs_admin_send(AppState& state, std::string_view line);
// The board's users on every link: the seats taken. {"users", "max"}.
CommandResult pbbs_users(AppState& state);

}  // namespace vyr
