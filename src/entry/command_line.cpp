/*
 * Turns the arguments into options, a help request or a usage error, and then acts on that
 * outcome. Parsing prints and starts nothing; program_main does both. The exit status is 0 for
 * help or a web run that ended without error, 1 when web mode failed, 2 for a usage error, and
 * whatever run_desktop returns for the window.
 */
#include "entry/command_line.h"

#include <cstdio>
#include <optional>

#include "entry/desktop_startup.h"
#include "entry/web_startup.h"

namespace vyr {

const std::string_view usage_text =
    "Vyr Packet Desktop\n"
    "\n"
    "Usage:\n"
    "  vyr-packet-desktop                     Open the desktop window (normal app)\n"
    "  vyr-packet-desktop --web [options]     Serve the same client to a browser,\n"
    "                                         with no window at all (headless)\n"
    "\n"
    "Options for --web:\n"
    "  -p, --port <PORT>   TCP port to serve on          (default 8080)\n"
    "  -b, --bind <ADDR>   Address to bind               (default 0.0.0.0)\n"
    "  -h, --help          Show this help\n"
    "\n"
    "The browser client reads and writes the same settings, history, message board\n"
    "and logs as the desktop app. Intended for a trusted local network: there is no\n"
    "password and no TLS \xE2\x80\x94 put it behind a reverse proxy if it ever leaves the LAN.\n";

bool parse_port_number(std::string_view text, std::uint16_t& port) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // cannot exceed 655359; a digit string of any length is refused long before 32 bits could
        // wrap.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    // The caller's port is written only on success, so refused text leaves its earlier value, such
    // as the default, in place.
    port = static_cast<std::uint16_t>(value);
    return true;
}

CliOutcome read_command_line(const std::vector<std::string>& args) {
    static constexpr const char* port_message = "--port needs a number between 1 and 65535";
    static constexpr const char* bind_message = "--bind needs an address, e.g. 0.0.0.0 or 127.0.0.1";
    CliOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        // "--port=9000" splits into "--port" and "9000". Without a "=", eq is npos and substr
        // takes the whole argument.
        const std::string name = arg.substr(0, eq);
        std::optional<std::string> attached;
        if (eq != std::string::npos) attached = arg.substr(eq + 1);
        // The value of -p/-b: the attached one, else the next argument
        // whatever it holds.
        auto take_value = [&]() -> std::optional<std::string> {
            if (attached) return attached;
            // Moving the loop's own index past the value keeps the loop from reading it again as
            // an option.
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };

        if (name == "--web" || name == "--serve" || name == "-w") {
            options.web = true;
        } else if (name == "-p" || name == "--port") {
            const auto value = take_value();
            if (!value || !parse_port_number(*value, options.port)) return UsageError{port_message};
        } else if (name == "-b" || name == "--bind") {
            const auto value = take_value();
            if (!value || value->empty()) return UsageError{bind_message};
            options.bind = *value;
        } else if (name == "-h" || name == "--help") {
            return ShowHelp{};
        } else if (!(options.web && parse_port_number(name, options.port))) {
            // A bare number counts as the port only after web mode was chosen: "--web 9000" sets
            // port 9000, while "9000 --web" ends here.
            return UsageError{"Unknown option: " + name};
        }
    }
    return options;
}

int program_main(const std::vector<std::string>& args) {
    const auto outcome = read_command_line(args);
    if (std::holds_alternative<ShowHelp>(outcome)) {
        std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&outcome)) {
        // The usage text is a string_view, so its length is passed explicitly instead of relying
        // on a terminating null.
        std::fprintf(stderr, "%s\n\n%.*s\n", error->message.c_str(), static_cast<int>(usage_text.size()),
                     usage_text.data());
        return 2;
    }
    const auto& options = std::get<CliOptions>(outcome);
    // The port and bind options were checked but only web mode uses them.
    if (!options.web) return run_desktop();
    if (const auto error = run_web(options.port, options.bind)) {
        std::fprintf(stderr, "Vyr Packet Desktop web mode failed: %s\n", error->c_str());
        return 1;
    }
    return 0;
}

}  // namespace vyr
