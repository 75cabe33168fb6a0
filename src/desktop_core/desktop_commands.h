#pragma once
// The desktop window's command handler: the thirty station commands by
// exact name, camelCase arguments, the shell's rejection texts. Six commands
// (log and history) answer inside the call on the window thread; the others
// run as tasks on the runtime and answer when their body ends. Nothing here
// knows the window toolkit: the shell hands in a call and a reply function.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "station/event_sink.h"
#include "text/json.h"
#include "station/state.h"
#include "commands/result.h"
#include "commands/sentences.h"

namespace vyr {

struct DesktopCall {
    std::string name;
    // The argument object; nothing when the page sent a byte body instead.
    std::optional<Json> args;
    // Called exactly once, on the window thread for the six window commands
    // and on a runtime thread for the others.
    std::function<void(CommandResult)> reply;
};

struct DesktopServices {
    AppStateRef state;
    boost::asio::any_io_executor runtime;
    // A new sink to the window for one call.
    std::function<EventSinkPtr()> make_sink;
    // The log folder's opener; tests put a stand-in here.
    std::function<CommandResult()> open_log_dir;
};

// True when the name is one of the thirty: the call has been answered or a
// task that answers it has been started. False leaves the call unanswered;
// the shell then rejects it with desktop_not_found_text.
bool desktop_invoke(const DesktopServices& services, DesktopCall& call);

}  // namespace vyr
