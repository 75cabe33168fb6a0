#pragma once
// The one command table of both modes: each station command once, with its
// argument readers (every key written once, in camelCase), where it runs and
// its body. A front end supplies the context of a call, the spelling and
// wording of its argument errors, and its few commands of its own; it finds
// a command through a CommandIndex and runs it where the entry says.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/arg_readers.h"
#include "commands/result.h"
#include "station/blocking.h"
#include "station/event_sink.h"
#include "station/state.h"

namespace vyr {

// What a front end hands every command body.
struct CommandContext {
    AppStateRef state;
    // The sink for the call's events. A body that raises events calls it
    // once, after its arguments were read: the desktop makes a new sink to
    // the window for each such call, web mode hands out its one sink.
    std::function<EventSinkPtr()> sink;
};

// Where a command runs. `window`: the desktop runs it inside the call on
// its window thread (web mode in the request's task). `disk`: it waits on
// the disk, so a task hands it to the blocking pool; the desktop's window
// thread runs it in place.
struct CommandPlace {
    bool window = false;
    bool disk = false;
};
namespace runs {
inline constexpr CommandPlace task{false, false};
inline constexpr CommandPlace task_on_disk{false, true};
inline constexpr CommandPlace window{true, false};
inline constexpr CommandPlace window_on_disk{true, true};
}  // namespace runs

// How a front end reads its arguments and words the one it refuses.
struct ArgWording {
    KeySpelling spelling;
    std::string (*refusal)(std::string_view command, const ArgError& error);
};

using RunHere = std::function<CommandResult(const CommandContext&, const ParsedJson&, const ArgWording&)>;
using RunInTask =
    std::function<boost::asio::awaitable<CommandResult>(const CommandContext&, const ParsedJson&, const ArgWording&)>;

struct CommandEntry {
    std::string_view name;
    CommandPlace place;
    // The argument keys in reading order, camelCase.
    std::vector<std::string_view> keys;
    // Reads the arguments and runs the body on the calling thread; set for
    // every body that answers without waiting (each window command is one).
    RunHere run_here;
    // Reads the arguments and awaits the body in the calling task. The
    // context and the arguments must outlive the await.
    RunInTask run_in_task;
};

template <class T>
struct returns_awaitable : std::false_type {};
template <class T>
struct returns_awaitable<boost::asio::awaitable<T>> : std::true_type {};

// A table entry: the body is called as body(context, values...) with the
// values of the readers, read in the order given; it returns a
// CommandResult or an awaitable of one. The first argument that cannot be
// read is answered in the front end's wording and no body runs.
template <class Body, class... Readers>
CommandEntry command(std::string_view name, CommandPlace place, Body body, Readers... readers) {
    using Values = std::tuple<typename Readers::type...>;
    using Returned = std::invoke_result_t<Body&, const CommandContext&, typename Readers::type&...>;
    const std::tuple<Readers...> reader_list{readers...};
    CommandEntry entry{name, place, {readers.key.spelled(KeySpelling::Camel)...}, {}, {}};

    if constexpr (!returns_awaitable<Returned>::value) {
        entry.run_here = [name, body, reader_list](const CommandContext& context, const ParsedJson& args,
                                                   const ArgWording& wording) -> CommandResult {
            Values values;
            if (const auto failed = arg_readers::read_arguments(args, wording.spelling, values, reader_list))
                return CommandResult::error(wording.refusal(name, *failed));
            return std::apply([&](auto&... v) { return body(context, v...); }, values);
        };
    } else if (place.window || place.disk) {
        throw std::logic_error(std::string(name) + ": a body that awaits runs in a task of its own");
    }
    entry.run_in_task = [name, place, body, reader_list](const CommandContext& context, const ParsedJson& args,
                                                         const ArgWording& wording)
        -> boost::asio::awaitable<CommandResult> {
        Values values;
        if (const auto failed = arg_readers::read_arguments(args, wording.spelling, values, reader_list))
            co_return CommandResult::error(wording.refusal(name, *failed));
        const auto run = [&] { return std::apply([&](auto&... v) { return body(context, v...); }, values); };
        if constexpr (returns_awaitable<Returned>::value) {
            co_return co_await run();
        } else {
            if (place.disk) co_return co_await run_blocking(run);
            co_return run();
        }
    };
    return entry;
}

// The station's commands, the same in both modes.
const std::vector<CommandEntry>& station_commands();

// The commands one front end answers: the station's and its own, each name
// once (a name listed twice is refused when the index is built).
class CommandIndex {
public:
    explicit CommandIndex(std::vector<CommandEntry> own);
    CommandIndex(const CommandIndex&) = delete;
    CommandIndex& operator=(const CommandIndex&) = delete;

    // By exact name; null when the front end has no such command.
    const CommandEntry* find(std::string_view name) const;
    const std::vector<CommandEntry>& entries() const { return entries_; }

private:
    std::vector<CommandEntry> entries_;
    std::unordered_map<std::string_view, const CommandEntry*> by_name_;
};

}  // namespace vyr
