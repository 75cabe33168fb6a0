/*
 * Runs one browser command by name. The name is looked up in a table built once, and the entry
 * found is awaited with the request's arguments; an unknown name ends there with an error result.
 * Bad arguments are put into words by web_refusal, which travels with the wording given to the
 * entry.
 */
#include "web/dispatch.h"

#include <string>

#include "commands/command_table.h"
#include "commands/sentences.h"
#include "embedded/version.h"
#include "files/data_dir.h"
#include "text/utf8.h"

namespace vyr {
namespace {

std::string web_refusal(std::string_view, const ArgError& error) { return web_arg_error_text(error); }

// The invoke endpoint has turned the browser's keys into snake_case.
constexpr ArgWording web_wording{KeySpelling::Snake, web_refusal};

CommandResult web_open_log_dir() {
    const auto folder = fixed_log_dir();
    // The folder lies on the machine that runs the server, so the browser gets its path in a
    // sentence, as an error result; with no folder the path is empty.
    return CommandResult::error(logs_on_server_text(folder ? utf8_lossy(folder->string()) : std::string()));
}

// The station's commands and web mode's own three.
const CommandIndex& web_commands() {
    static const CommandIndex index({
        command("open_log_dir", runs::window, [](const CommandContext&) { return web_open_log_dir(); }),
        // The browser has no window geometry to keep.
        command("save_window_state", runs::task, [](const CommandContext&) { return CommandResult::ok(); }),
        command("web_info", runs::task, [](const CommandContext&) { return CommandResult::ok(web_info_value()); }),
    });
    return index;
}

}  // namespace

Json web_info_value() {
    return Json{{"version", VYR_VERSION}, {"mode", "web"}, {"dataDir", utf8_lossy(data_dir().string())}};
}

// `ctx` and `args` are references held across the await, so the caller must keep both alive until
// the result is in.
boost::asio::awaitable<CommandResult> web_dispatch(const WebContext& ctx, std::string_view name, const ParsedJson& args) {
    const CommandEntry* entry = web_commands().find(name);
    if (entry == nullptr) co_return CommandResult::error(unknown_command_text(name));
    const CommandContext context{ctx.state, [sink = ctx.sink] { return sink; }};
    co_return co_await entry->run_in_task(context, args, web_wording);
}

}  // namespace vyr
