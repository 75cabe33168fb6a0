#pragma once
// What every command body answers: a JSON value, or one complete sentence
// for the operator ("Connection not found"). A body whose answer is large
// (a board listing of megabytes) may give the value already written as its
// wire text instead; the web and window replies use that text as it is.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "text/json.h"

namespace vyr {

class CommandResult {
public:
    static CommandResult ok(Json value = nullptr) { return CommandResult(std::move(value)); }
    static CommandResult error(std::string sentence) { return CommandResult(Error{std::move(sentence)}); }
    // Null after a step that succeeded, else its sentence.
    static CommandResult null_or_error(const std::optional<std::string>& error) {
        return error ? CommandResult::error(*error) : CommandResult::ok();
    }
    // `wire_text` must be compact JSON with every object's keys in byte
    // order, as append_json_string and compact_sorted write it.
    static CommandResult ok_text(std::string wire_text) {
        return CommandResult(Text{std::move(wire_text), {}});
    }

    bool is_ok() const { return !std::holds_alternative<Error>(value_); }
    explicit operator bool() const { return is_ok(); }
    // A value given as text is read into a JSON value at the first call.
    const Json& value() const {
        if (const auto* text = std::get_if<Text>(&value_)) {
            if (!text->read) text->read = std::make_shared<const Json>(Json::parse(text->wire));
            return *text->read;
        }
        return std::get<Json>(value_);
    }
    // The value's wire text when the body gave it as text, else null.
    const std::string* value_text() const {
        const auto* text = std::get_if<Text>(&value_);
        return text ? &text->wire : nullptr;
    }
    // Moves the wire text out, for a reply that wraps it in place instead of
    // copying megabytes; null when the value was not given as text. The
    // result is not to be read afterwards.
    std::string* value_text_to_take() {
        auto* text = std::get_if<Text>(&value_);
        return text ? &text->wire : nullptr;
    }
    const std::string& error() const { return std::get<Error>(value_).sentence; }

private:
    struct Error {
        std::string sentence;
    };
    struct Text {
        std::string wire;
        mutable std::shared_ptr<const Json> read;
    };
    explicit CommandResult(Json v) : value_(std::move(v)) {}
    explicit CommandResult(Error e) : value_(std::move(e)) {}
    explicit CommandResult(Text t) : value_(std::move(t)) {}
    std::variant<Json, Error, Text> value_;
};

}  // namespace vyr
