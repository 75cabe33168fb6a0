#pragma once
// Building blocks of the web command table: one reader per argument kind and
// command(), which turns a body and its readers into a table entry, so that
// adding a command is one line.
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/arg_readers.h"
#include "commands/result.h"
#include "web/context.h"

namespace vyr::web_args {
using namespace vyr::arg_readers;
}  // namespace vyr::web_args

namespace vyr {

using WebCommand = std::function<boost::asio::awaitable<CommandResult>(const WebContext&, const Json&)>;

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};

// The entry reads each argument in the order given, answers the first
// reading error, and otherwise calls body(ctx, values...), which returns a
// CommandResult or an awaitable of one.
template <class Body, class... Readers>
WebCommand command(Body body, Readers... readers) {
    return [body, readers...](const WebContext& ctx, const Json& args) -> boost::asio::awaitable<CommandResult> {
        std::tuple<typename Readers::type...> values;
        const std::tuple<Readers...> reader_tuple{readers...};
        const auto failed = arg_readers::read_arguments(args, values, reader_tuple);
        if (failed) co_return CommandResult::error(web_arg_error_text(*failed));

        using Returned = decltype(std::apply([&](auto&... v) { return body(ctx, v...); }, values));
        if constexpr (is_awaitable<Returned>::value) {
            co_return co_await std::apply([&](auto&... v) { return body(ctx, v...); }, values);
        } else {
            co_return std::apply([&](auto&... v) { return body(ctx, v...); }, values);
        }
    };
}

}  // namespace vyr
