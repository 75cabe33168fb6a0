#pragma once
// The sentences an operator reads when a command is refused, each written
// once: the bodies of both modes and the dispatch of each front end answer
// with these.
#include <string>
#include <string_view>

namespace vyr {

// No link has the id the command names.
inline constexpr const char* kConnectionNotFound = "Connection not found";
// The tab holds no session in the state the command needs.
inline constexpr const char* kNotConnected = "Not connected";
// A tab number past the four session tabs.
inline constexpr const char* kTabOutOfRange = "Tab must be 0-3";
// The answer of a connect that a newer connect to the same TNC overtook
// while both were dialling: the newer one holds the link.
inline constexpr const char* kSupersededConnect = "A newer connect to this TNC replaced this one.";

// Web mode, a name it has no command for: "Unknown command: {name}".
std::string unknown_command_text(std::string_view name);
// Web mode's open_log_dir: "Logs live on the server: {folder}".
std::string logs_on_server_text(std::string_view folder);
// A body that threw instead of answering: "Internal error: {what}".
std::string internal_error_text(std::string_view what);

// The desktop shell, a name it has no command for: "Command {} not found",
// with the name as sent.
std::string desktop_not_found_text(std::string_view name);
// The desktop, an argument read from a byte body instead of JSON: the
// reason within the shell's refusal of that key.
std::string desktop_bytes_payload_reason(std::string_view command, std::string_view key);

}  // namespace vyr
