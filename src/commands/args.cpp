/*
 * Reads single members of a command's JSON arguments into typed values, or into an ArgError saying
 * whether the key was absent or its value unusable. Each arg_ reader looks its key up with find,
 * then checks the JSON type or hands the value to a parser. The two wording functions turn an
 * ArgError into one front end's text, so the readers need not know who is asking. No state is kept
 * between calls.
 */
#include "commands/args.h"

#include <limits>

#include "commands/tnc_commands.h"

namespace vyr {
namespace {

ArgError missing(std::string_view key) { return {ArgError::Kind::Missing, std::string(key), {}}; }

ArgError bad(std::string_view key, std::string reason) {
    return {ArgError::Kind::Bad, std::string(key), std::move(reason)};
}

// Null for an absent key and also for arguments that are no object, so callers report both as
// Missing. A key present with the value null gives a pointer to that null. The pointer leads into
// `args` and must not outlive it.
const ParsedJson* find(const ParsedJson& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

template <class T>
std::string integer_expectation() {
    return "expected an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
}

// Integers only: a number written with a fraction or exponent is a float to
// the JSON reader and is refused like a string would be.
template <class T>
Arg<T> read_integer(const ParsedJson& args, std::string_view key) {
    const ParsedJson* v = find(args, key);
    if (v == nullptr) return missing(key);
    // Tested first because is_number_integer is true for unsigned values too. A number too large
    // for T, such as 300 for a byte, falls through to the "invalid value" answer at the end.
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    } else if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        // The upper bound is compared unsigned, since the maximum of a 64-bit unsigned T does not
        // fit in int64_t. The n < 0 test has to precede that cast: -5 for an int32_t would become
        // 18446744073709551611 and be refused.
        if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return static_cast<T>(n);
    } else {
        return bad(key, "invalid type: " + describe_json_value(*v) + ", " + integer_expectation<T>());
    }
    return bad(key, "invalid value: " + describe_json_value(*v) + ", " + integer_expectation<T>());
}

}  // namespace

// dump keeps a string's JSON quotes, so the text "8001" can be told from the integer `8001`.
// Arrays and objects are named by kind only, without their contents.
std::string describe_json_value(const ParsedJson& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

Arg<std::string> arg_string(const ParsedJson& args, std::string_view key) {
    const ParsedJson* v = find(args, key);
    if (v == nullptr) return missing(key);
    if (!v->is_string()) return bad(key, "invalid type: " + describe_json_value(*v) + ", expected a string");
    return v->get<std::string>();
}

Arg<std::uint64_t> arg_unsigned(const ParsedJson& args, std::string_view key) { return read_integer<std::uint64_t>(args, key); }
Arg<std::uint8_t> arg_byte(const ParsedJson& args, std::string_view key) { return read_integer<std::uint8_t>(args, key); }
Arg<std::uint16_t> arg_port(const ParsedJson& args, std::string_view key) { return read_integer<std::uint16_t>(args, key); }
Arg<std::uint32_t> arg_size(const ParsedJson& args, std::string_view key) { return read_integer<std::uint32_t>(args, key); }
Arg<std::int32_t> arg_position(const ParsedJson& args, std::string_view key) { return read_integer<std::int32_t>(args, key); }

Arg<bool> arg_flag(const ParsedJson& args, std::string_view key) {
    const ParsedJson* v = find(args, key);
    if (v == nullptr) return missing(key);
    if (!v->is_boolean()) return bad(key, "invalid type: " + describe_json_value(*v) + ", expected a boolean");
    return v->get<bool>();
}

Arg<TncProtocol> arg_protocol(const ParsedJson& args, std::string_view key) {
    const ParsedJson* v = find(args, key);
    if (v == nullptr) return missing(key);
    auto read = parse_tnc_protocol(*v);
    // A string in the result is the parser's reason for refusing; it is passed on unchanged.
    if (auto* error = std::get_if<std::string>(&read)) return bad(key, std::move(*error));
    return std::get<TncProtocol>(read);
}

Arg<AppSettings> arg_settings(const ParsedJson& args, std::string_view key) {
    const ParsedJson* v = find(args, key);
    if (v == nullptr) return missing(key);
    auto read = settings_from_value(*v);
    if (auto* error = std::get_if<std::string>(&read)) return bad(key, std::move(*error));
    return std::get<AppSettings>(std::move(read));
}

std::string web_arg_error_text(const ArgError& error) {
    if (error.kind == ArgError::Kind::Missing) return "Missing argument: " + error.key;
    return "Bad argument " + error.key + ": " + error.reason;
}

// A missing key is named twice: "invalid args `port` for command `kiss_connect`: command
// kiss_connect missing required key port".
std::string desktop_arg_error_text(std::string_view command, const ArgError& error) {
    std::string reason = error.kind == ArgError::Kind::Missing
                             ? "command " + std::string(command) + " missing required key " + error.key
                             : error.reason;
    return "invalid args `" + error.key + "` for command `" + std::string(command) + "`: " + reason;
}

}  // namespace vyr
