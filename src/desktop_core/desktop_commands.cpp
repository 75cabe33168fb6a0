#include "desktop_core/desktop_commands.h"

#include <exception>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/command_table.h"
#include "commands/settings_commands.h"

namespace vyr {
namespace {

namespace asio = boost::asio;
using namespace arg_readers;

// The page sends the table's camelCase keys as they are.
constexpr ArgWording desktop_wording{KeySpelling::Camel, desktop_arg_error_text};

// A call's context on the desktop: the window's own opener besides what
// every command gets.
struct DesktopContext : CommandContext {
    std::function<CommandResult()> open_log_dir;
};

const DesktopContext& desktop_context(const CommandContext& context) {
    // Only desktop_invoke hands contexts to the desktop's own entries.
    return static_cast<const DesktopContext&>(context);
}

// The station's commands and the desktop's own two.
const CommandIndex& desktop_commands() {
    static const CommandIndex index({
        command("open_log_dir", runs::window,
                [](const CommandContext& c) { return desktop_context(c).open_log_dir(); }),
        command("save_window_state", runs::task_on_disk,
                [](const CommandContext&, std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                   bool maximized) { return save_window_state(width, height, x, y, maximized); },
                Size{"width"}, Size{"height"}, Position{"x"}, Position{"y"}, Flag{"maximized"}),
    });
    return index;
}

}  // namespace

bool desktop_invoke(const DesktopServices& services, DesktopCall& call) {
    const CommandEntry* entry = desktop_commands().find(call.name);
    if (entry == nullptr) return false;
    // A byte body fails at the first key; a command without keys never
    // looks at the payload. The refusal is answered where the command runs.
    std::optional<CommandResult> refused;
    if (!call.args && !entry->keys.empty()) {
        const std::string_view key = entry->keys.front();
        const ArgError error{ArgError::Kind::Bad, std::string(key), desktop_bytes_payload_reason(call.name, key)};
        refused = CommandResult::error(desktop_arg_error_text(call.name, error));
    }
    ParsedJson args = call.args ? ParsedJson(*call.args) : ParsedJson::object();
    DesktopContext context{{services.state, services.make_sink}, services.open_log_dir};
    if (entry->place.window) {
        call.reply(refused ? std::move(*refused) : entry->run_here(context, args, desktop_wording));
        return true;
    }
    asio::co_spawn(
        services.runtime,
        [entry, refused = std::move(refused), context = std::move(context), args = std::move(args),
         reply = std::move(call.reply)]() mutable -> asio::awaitable<void> {
            if (refused) {
                reply(std::move(*refused));
                co_return;
            }
            CommandResult result = CommandResult::ok();
            // A body that throws would leave the page's promise open for ever;
            // it is answered with the failure instead.
            try {
                result = co_await entry->run_in_task(context, args, desktop_wording);
            } catch (const std::exception& e) {
                result = CommandResult::error(internal_error_text(e.what()));
            }
            reply(std::move(result));
        },
        asio::detached);
    return true;
}

}  // namespace vyr
