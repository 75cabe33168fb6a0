#pragma once
// What every command body answers: a JSON value, or one complete sentence
// for the operator ("Connection not found").
#include <string>
#include <utility>
#include <variant>

#include "app/json.h"

namespace vyr {

class CommandResult {
public:
    static CommandResult ok(Json value = nullptr) { return CommandResult(std::move(value)); }
    static CommandResult error(std::string sentence) { return CommandResult(Error{std::move(sentence)}); }

    bool is_ok() const { return std::holds_alternative<Json>(value_); }
    explicit operator bool() const { return is_ok(); }
    const Json& value() const { return std::get<Json>(value_); }
    const std::string& error() const { return std::get<Error>(value_).sentence; }

private:
    struct Error {
        std::string sentence;
    };
    explicit CommandResult(Json v) : value_(std::move(v)) {}
    explicit CommandResult(Error e) : value_(std::move(e)) {}
    std::variant<Json, Error> value_;
};

}  // namespace vyr
