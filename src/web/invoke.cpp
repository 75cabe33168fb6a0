#include "web/invoke.h"

#include "text/utf8.h"
#include "text/json_text.h"
#include "web/json_text.h"

namespace vyr {
namespace {

// Position ("line L, column C") where the nesting first passes the limit,
// or empty; strings are skipped so brackets inside them do not count.
std::string too_deep_at(std::string_view text) {
    int depth = 0, line = 1, column = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > invoke_max_depth)
                return "nesting deeper than " + std::to_string(invoke_max_depth) + " levels at line " +
                       std::to_string(line) + ", column " + std::to_string(column);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return {};
}

WebResponse failure_reply(const std::string& error) {
    return json_response(compact_sorted(Json{{"ok", false}, {"error", error}}));
}

}  // namespace

ParsedJson snake_case_args(const ParsedJson& args) {
    // The members come in byte order of their keys, so of two keys with the
    // same converted form the later one wins.
    ParsedJson out = ParsedJson::object();
    for (auto it = args.begin(); it != args.end(); ++it) out[snake_case_key(it.key())] = it.value();
    return out;
}

std::variant<InvokeCall, WebResponse> read_invoke_body(std::string_view body) {
    if (!is_valid_utf8(body)) return text_response(400, "Request body didn't contain valid UTF-8: invalid utf-8 sequence");
    if (auto where = too_deep_at(body); !where.empty()) return failure_reply("Bad request: " + where);
    ParsedJson request;
    try {
        request = ParsedJson::parse(body);
    } catch (const ParsedJson::exception& e) {
        // Every kind, not only a syntax error: a number too large for a
        // double (1e400) is an out-of-range error of the same reader.
        return failure_reply("Bad request: " + json_error_message(e));
    }
    InvokeCall call;
    if (request.is_object()) {
        if (auto cmd = request.find("cmd"); cmd != request.end() && cmd->is_string()) call.cmd = cmd->get<std::string>();
        if (auto args = request.find("args"); args != request.end() && args->is_object())
            call.args = snake_case_args(*args);
    }
    if (!call.args.is_object()) call.args = ParsedJson::object();
    return call;
}

WebResponse invoke_reply(CommandResult result) {
    // The same text as the sorted object {"ok", "value"}, without copying a
    // large value into it first: a value given as text is wrapped where it
    // lies (its writer leaves room), so a listing of megabytes is neither
    // copied nor written into memory touched for the first time.
    if (auto* text = result.value_text_to_take()) {
        std::string body = std::move(*text);
        body.insert(0, "{\"ok\":true,\"value\":");
        body += '}';
        return json_response(std::move(body));
    }
    if (result) return json_response("{\"ok\":true,\"value\":" + compact_sorted(result.value()) + "}");
    return failure_reply(result.error());
}

}  // namespace vyr
