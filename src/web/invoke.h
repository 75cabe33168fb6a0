#pragma once
// POST "/api/invoke": {"cmd", "args"} in, {"ok", "value"|"error"} out. The
// reading and replying are plain functions; the dispatch between them is
// web_dispatch.
#include <string>
#include <string_view>
#include <variant>

#include "text/json.h"
#include "commands/key_spelling.h"
#include "commands/result.h"
#include "web/response.h"

namespace vyr {

inline constexpr std::size_t invoke_body_limit = 2 * 1024 * 1024;
inline constexpr int invoke_max_depth = 127;

struct InvokeCall {
    std::string cmd;
    ParsedJson args;  // an object with snake_case top-level keys
};

// The call, or the answer to give at once (a body that is not UTF-8 or not
// one JSON value).
std::variant<InvokeCall, WebResponse> read_invoke_body(std::string_view body);

// Top-level keys only, each by snake_case_key, taken in byte order so that
// of two keys with the same converted form the later one wins.
ParsedJson snake_case_args(const ParsedJson& args);

WebResponse invoke_reply(CommandResult result);

}  // namespace vyr
