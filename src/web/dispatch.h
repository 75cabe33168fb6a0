#pragma once
// Web mode's command handler: finds the command by name, reads its
// snake_case arguments in order (stopping at the first bad one) and awaits
// the same body the desktop runs.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "text/json.h"
#include "commands/result.h"
#include "web/context.h"

namespace vyr {

boost::asio::awaitable<CommandResult> web_dispatch(const WebContext& ctx, std::string_view name, const ParsedJson& args);

// {"dataDir", "mode", "version"} of this process.
Json web_info_value();

}  // namespace vyr
