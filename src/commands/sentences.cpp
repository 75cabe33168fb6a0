#include "commands/sentences.h"

namespace vyr {

std::string unknown_command_text(std::string_view name) { return "Unknown command: " + std::string(name); }

std::string logs_on_server_text(std::string_view folder) { return "Logs live on the server: " + std::string(folder); }

std::string internal_error_text(std::string_view what) { return "Internal error: " + std::string(what); }

}  // namespace vyr
