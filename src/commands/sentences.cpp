/*
 * Builds refusal sentences by joining fixed wording with the names passed in, which are inserted
 * exactly as given; each result owns its text, so the views need to stay valid only during the
 * call.
 */
#include "commands/sentences.h"

namespace vyr {

std::string unknown_command_text(std::string_view name) { return "Unknown command: " + std::string(name); }

std::string logs_on_server_text(std::string_view folder) { return "Logs live on the server: " + std::string(folder); }

std::string internal_error_text(std::string_view what) { return "Internal error: " + std::string(what); }

std::string desktop_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string desktop_bytes_payload_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

}  // namespace vyr
