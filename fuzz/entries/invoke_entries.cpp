// A POST /api/invoke body as any client could send it: the body reader,
// the key rewriting, every argument reader on what it gave, and the reply.
#include <variant>

#include "commands/args.h"
#include "fuzz/fuzz_entries.h"
#include "web/invoke.h"
#include "web/json_text.h"

namespace vyr::fuzz {
namespace {

void invoke_body(Input input) {
    const auto read = read_invoke_body(as_text(input));
    const auto* call = std::get_if<InvokeCall>(&read);
    if (call == nullptr) return;
    if (!call->args.is_object()) fuzz_fail("invoke", "arguments are not an object", input);
    for (const char* key : {"id", "conn_id", "tab", "port", "ssid", "protocol", "settings", "text", "max"}) {
        (void)arg_string(call->args, key);
        (void)arg_unsigned(call->args, key);
        (void)arg_byte(call->args, key);
        (void)arg_port(call->args, key);
        (void)arg_protocol(call->args, key);
        (void)arg_settings(call->args, key);
    }
    (void)compact_sorted(Json(call->args));
    (void)invoke_reply(CommandResult::error(call->cmd));
}

VYR_FUZZ_ENTRY("invoke", invoke_body, {});

}  // namespace
}  // namespace vyr::fuzz
