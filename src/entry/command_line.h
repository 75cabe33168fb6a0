#pragma once
// The command line: which mode, and in web mode where to serve.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyr {

struct CliOptions {
    bool web = false;
    std::uint16_t port = 8080;
    std::string bind = "0.0.0.0";
};

struct ShowHelp {};
struct UsageError {
    std::string message;
};

using CliOutcome = std::variant<CliOptions, ShowHelp, UsageError>;

// The arguments without the program's own name; stops at --help or the
// first bad argument.
CliOutcome read_command_line(const std::vector<std::string>& args);

// Text of optional "+" and decimal digits with a value 1..65535.
bool parse_port_number(std::string_view text, std::uint16_t& port);

extern const std::string_view usage_text;

// Runs the program for the arguments and returns the exit status; what
// main() does, minus reading argv.
int program_main(const std::vector<std::string>& args);

}  // namespace vyr
