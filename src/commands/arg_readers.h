#pragma once
// One reader per argument kind, named by its key, so that a command table
// lists a command's arguments in reading order as one line. Both the web
// dispatcher and the desktop handler build their tables from these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "commands/args.h"

namespace vyr::arg_readers {

struct Text {
    std::string_view key;
    using type = std::string;
    Arg<type> read(const Json& args) const { return arg_string(args, key); }
};
struct Count {
    std::string_view key;
    using type = std::uint64_t;
    Arg<type> read(const Json& args) const { return arg_unsigned(args, key); }
};
struct Byte {
    std::string_view key;
    using type = std::uint8_t;
    Arg<type> read(const Json& args) const { return arg_byte(args, key); }
};
struct Port {
    std::string_view key;
    using type = std::uint16_t;
    Arg<type> read(const Json& args) const { return arg_port(args, key); }
};
struct Size {
    std::string_view key;
    using type = std::uint32_t;
    Arg<type> read(const Json& args) const { return arg_size(args, key); }
};
struct Position {
    std::string_view key;
    using type = std::int32_t;
    Arg<type> read(const Json& args) const { return arg_position(args, key); }
};
struct Flag {
    std::string_view key;
    using type = bool;
    Arg<type> read(const Json& args) const { return arg_flag(args, key); }
};
struct Protocol {
    std::string_view key;
    using type = TncProtocol;
    Arg<type> read(const Json& args) const { return arg_protocol(args, key); }
};
struct Settings {
    std::string_view key;
    using type = AppSettings;
    Arg<type> read(const Json& args) const { return arg_settings(args, key); }
};

// Reads every argument in order into `values`, stopping at the first that
// fails; that one's error, or nothing when all were read.
template <class... Readers>
std::optional<ArgError> read_arguments(const Json& args, std::tuple<typename Readers::type...>& values,
                                       const std::tuple<Readers...>& readers) {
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
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_cast<void>((read_one(std::get<I>(values), std::get<I>(readers)) && ...));
    }(std::index_sequence_for<Readers...>{});
    return failed;
}

}  // namespace vyr::arg_readers
