#include "web/invoke.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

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

// The Unicode case tables of the C library's UTF-8 locale, without touching
// the process's global locale.
locale_t utf8_ctype() {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

bool is_upper(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    const locale_t loc = utf8_ctype();
    return loc != static_cast<locale_t>(0) && ::iswupper_l(static_cast<wint_t>(cp), loc);
}

char32_t to_lower(char32_t cp) {
    if (cp < 0x80) return cp + ('a' - 'A');
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8_ctype()));
}

}  // namespace

std::string snake_case_key(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    std::size_t i = 0;
    bool first = true;
    while (i < key.size()) {
        const char32_t cp = next_code_point(key, i);
        if (is_upper(cp)) {
            if (!first) out += '_';
            append_utf8(out, to_lower(cp));
        } else {
            append_utf8(out, cp);
        }
        first = false;
    }
    return out;
}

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
