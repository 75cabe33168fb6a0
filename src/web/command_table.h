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

#include "commands/args.h"
#include "commands/result.h"
#include "web/context.h"

namespace vyr::web_args {

struct Text {
    std::string_view key;
    using type = std::string;
    Arg<type> read(const ParsedJson& args) const { return arg_string(args, key); }
};
struct Count {
    std::string_view key;
    using type = std::uint64_t;
    Arg<type> read(const ParsedJson& args) const { return arg_unsigned(args, key); }
};
struct Byte {
    std::string_view key;
    using type = std::uint8_t;
    Arg<type> read(const ParsedJson& args) const { return arg_byte(args, key); }
};
struct Port {
    std::string_view key;
    using type = std::uint16_t;
    Arg<type> read(const ParsedJson& args) const { return arg_port(args, key); }
};

struct Protocol {
    std::string_view key;
    using type = TncProtocol;
    Arg<type> read(const ParsedJson& args) const { return arg_protocol(args, key); }
};
struct Settings {
    std::string_view key;
    using type = AppSettings;
    Arg<type> read(const ParsedJson& args) const { return arg_settings(args, key); }
};

}  // namespace vyr::web_args

namespace vyr {

using WebCommand = std::function<boost::asio::awaitable<CommandResult>(const WebContext&, const ParsedJson&)>;

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};

// The entry reads each argument in the order given, answers the first
// reading error, and otherwise calls body(ctx, values...), which returns a
// CommandResult or an awaitable of one.
template <class Body, class... Readers>
WebCommand command(Body body, Readers... readers) {
    return [body, readers...](const WebContext& ctx, const ParsedJson& args) -> boost::asio::awaitable<CommandResult> {
        std::tuple<typename Readers::type...> values;
        std::optional<ArgError> failed;
        auto read_one = [&](auto& slot, const auto& reader) {
            auto arg = reader.read(args);
            if (!arg) {
                failed = arg.error();
                return false;
            }
            slot = std::move(*arg);
            return true;
        };
        const std::tuple<Readers...> reader_tuple{readers...};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            static_cast<void>((read_one(std::get<I>(values), std::get<I>(reader_tuple)) && ...));
        }(std::index_sequence_for<Readers...>{});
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
