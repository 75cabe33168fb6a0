#pragma once
// One reader per argument kind, named by its key, so that the command table
// lists a command's arguments in reading order as one line. The key is
// written once, in camelCase; each front end reads it in its own spelling.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "commands/args.h"
#include "commands/key_spelling.h"

namespace vyr::arg_readers {

struct Text {
    ArgKey key;
    using type = std::string;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_string(args, key.spelled(spelling));
    }
};
struct Count {
    ArgKey key;
    using type = std::uint64_t;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_unsigned(args, key.spelled(spelling));
    }
};
struct Byte {
    ArgKey key;
    using type = std::uint8_t;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_byte(args, key.spelled(spelling));
    }
};
struct Port {
    ArgKey key;
    using type = std::uint16_t;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_port(args, key.spelled(spelling));
    }
};
struct Size {
    ArgKey key;
    using type = std::uint32_t;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_size(args, key.spelled(spelling));
    }
};
struct Position {
    ArgKey key;
    using type = std::int32_t;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_position(args, key.spelled(spelling));
    }
};
struct Flag {
    ArgKey key;
    using type = bool;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_flag(args, key.spelled(spelling));
    }
};
struct Protocol {
    ArgKey key;
    using type = TncProtocol;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_protocol(args, key.spelled(spelling));
    }
};
struct Settings {
    ArgKey key;
    using type = AppSettings;
    Arg<type> read(const ParsedJson& args, KeySpelling spelling) const {
        return arg_settings(args, key.spelled(spelling));
    }
};

// Reads every argument in order into `values`, each key in `spelling`,
// stopping at the first that fails; that one's error, or nothing when all
// were read.
template <class... Readers>
std::optional<ArgError> read_arguments(const ParsedJson& args, KeySpelling spelling,
                                       std::tuple<typename Readers::type...>& values,
                                       const std::tuple<Readers...>& readers) {
    std::optional<ArgError> failed;
    auto read_one = [&](auto& slot, const auto& reader) {
        auto arg = reader.read(args, spelling);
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
