/*
 * Checks a text's UTF-8, parses it as one JSON value and returns either that value or a message.
 * Repeated keys are noticed by a callback during the parse but reported only after it has
 * finished, so a syntax error wins over a repeated key.
 */
#include "text/json_text.h"

#include <set>
#include <vector>

#include "text/utf8.h"

namespace vyr {
std::string json_error_message(const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("] ");
        // "[json.exception.parse_error.101] parse error" becomes "parse error"; a message with no
        // "] " stays whole.
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

std::variant<ParsedJson, std::string> parse_json_text(std::string_view text, DuplicateKeys duplicates) {
    if (!is_valid_utf8(text)) return std::string("stream did not contain valid UTF-8");
    // One set of seen keys per open object; the parser is iterative, so a
    // deeply nested text costs memory, not stack.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    const auto watch = [&](int, ParsedJson::parse_event_t event, ParsedJson& parsed) {
        switch (event) {
            case ParsedJson::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case ParsedJson::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case ParsedJson::parse_event_t::key:
                // insert().second is false when the innermost open object already has the key:
                // {"a":1,"a":2} is caught, while {"a":{"a":1}} passes because the inner object has
                // a set of its own. Only the first repeat is kept for the message.
                if (!open_objects.empty() && parsed.is_string() &&
                    !open_objects.back().insert(parsed.get_ref<const std::string&>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        // Returning false would drop the element from the parsed value.
        return true;
    };
    try {
        ParsedJson value = duplicates == DuplicateKeys::Reject ? ParsedJson::parse(text.begin(), text.end(), watch)
                                                               : ParsedJson::parse(text.begin(), text.end());
        if (duplicate) return "duplicate key \"" + *duplicate + "\"";
        return value;
    } catch (const ParsedJson::exception& e) {
        return json_error_message(e);
    }
}

}  // namespace vyr
