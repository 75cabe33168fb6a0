#pragma once
// Reading command arguments out of a JSON object: one reader per argument
// type, shared by the desktop handler and the web dispatcher. The readers
// only classify the failure (absent key, or a value of the wrong type or
// range); each mode words the error itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "text/json.h"
#include "station/state.h"
#include "files/settings.h"

namespace vyr {

struct ArgError {
    enum class Kind { Missing, Bad };
    Kind kind;
    std::string key;
    std::string reason;  // empty for Missing; what was found and what was expected for Bad
};

// A read argument: the value or the reason it could not be read.
template <class T>
class Arg {
public:
    Arg(T value) : value_(std::move(value)) {}
    Arg(ArgError error) : value_(std::move(error)) {}

    bool ok() const { return value_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& operator*() const { return std::get<0>(value_); }
    T& operator*() { return std::get<0>(value_); }
    const ArgError& error() const { return std::get<1>(value_); }

private:
    std::variant<T, ArgError> value_;
};

// Text: a JSON string, the empty string included (null is refused).
Arg<std::string> arg_string(const ParsedJson& args, std::string_view key);
// Integers accept only JSON integers (no fraction, no exponent, not a string).
Arg<std::uint64_t> arg_unsigned(const ParsedJson& args, std::string_view key);  // count, 0..2^64-1
Arg<std::uint8_t> arg_byte(const ParsedJson& args, std::string_view key);       // 0..255
Arg<std::uint16_t> arg_port(const ParsedJson& args, std::string_view key);      // 0..65535
Arg<std::uint32_t> arg_size(const ParsedJson& args, std::string_view key);      // 0..4294967295
Arg<std::int32_t> arg_position(const ParsedJson& args, std::string_view key);   // -2^31..2^31-1
Arg<bool> arg_flag(const ParsedJson& args, std::string_view key);
// "KISS" or "AGW", or an object whose one member is one of those names
// with the value null.
Arg<TncProtocol> arg_protocol(const ParsedJson& args, std::string_view key);
// The settings record: an object by key or an array by position.
Arg<AppSettings> arg_settings(const ParsedJson& args, std::string_view key);

// "string \"8001\"", "integer -1", "null": what a refused value was, for the
// reason of a Bad argument; used by readers of richer types too.
std::string describe_json_value(const ParsedJson& value);

// Web mode wording: "Missing argument: {}" / "Bad argument {}: {}".
std::string web_arg_error_text(const ArgError& error);
// Desktop shell wording: "invalid args `{}` for command `{}`: {}".
std::string desktop_arg_error_text(std::string_view command, const ArgError& error);

}  // namespace vyr
