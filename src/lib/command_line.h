#pragma once
// The command line: which mode, and in web mode where to serve.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyr {

// One thread runs the whole network: hand-offs between threads cost more
// than the work of a frame, and blocking work has a pool of its own.
inline constexpr std::size_t kDefaultIoThreads = 1;
inline constexpr std::size_t kMaxIoThreads = 16;

struct CliOptions {
    bool web = false;
    std::uint16_t port = 8080;
    std::string bind = "0.0.0.0";
    // Threads that run the network and the link tasks, in either mode.
    std::size_t io_threads = kDefaultIoThreads;
};

struct ShowHelp {};
struct UsageError {
    std::string message;
};

using CliOutcome = std::variant<CliOptions, ShowHelp, UsageError>;

// The arguments without the program's own name; stops at --help or the
// first bad argument.
CliOutcome read_command_line(const std::vector<std::string>& args);

// One or two decimal digits with a value 1..kMaxIoThreads.
bool parse_io_threads(std::string_view text, std::size_t& threads);

// Text of optional "+" and decimal digits with a value 1..65535.
bool parse_port_number(std::string_view text, std::uint16_t& port);

extern const std::string_view usage_text;

// Runs the program for the arguments and returns the exit status; what
// main() does, minus reading argv.
int program_main(const std::vector<std::string>& args);

}  // namespace vyr
