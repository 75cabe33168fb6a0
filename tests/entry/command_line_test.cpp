/*
 * Checks how the program's arguments are turned into a way of starting, and how the help text is
 * laid out. Each argument list goes through read_command_line(), and outcome() folds whichever
 * alternative comes back into one short string, so a single table can compare mode, address, port
 * and error wording. The layout test works on usage_text alone and measures its lines and columns.
 * The tests share no state.
 */
#include "entry/command_line.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

// "web:<bind>:<port>", "desktop", "help" or "error:<message>".
std::string outcome(const std::vector<std::string>& args) {
    const auto result = read_command_line(args);
    if (std::holds_alternative<ShowHelp>(result)) return "help";
    if (const auto* e = std::get_if<UsageError>(&result)) return "error:" + e->message;
    const auto& o = std::get<CliOptions>(result);
    // Address and port are left out for the desktop, so a case such as "-p 9000" shows only that
    // the option is accepted without --web.
    if (!o.web) return "desktop";
    return "web:" + o.bind + ":" + std::to_string(o.port);
}

TEST(CommandLineTest, ReadsTheArgumentsAsDocumented) {
    const std::string port_error = "error:--port needs a number between 1 and 65535";
    const std::string bind_error = "error:--bind needs an address, e.g. 0.0.0.0 or 127.0.0.1";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Arguments are taken from left to right and the first help or error decides: "-h --bad" is
    // help, "--bad --help" an error. A bare port counts only after --web. "--bind --web" takes
    // "--web" as the address, which leaves the desktop. Text splits at its first "=", so
    // "--bind=a=b" gives "a=b".
    const Case cases[] = {
        {{}, "desktop"},
        {{"--web"}, "web:0.0.0.0:8080"},
        {{"--serve"}, "web:0.0.0.0:8080"},
        {{"-w=1"}, "web:0.0.0.0:8080"},
        {{"--web", "9000"}, "web:0.0.0.0:9000"},
        {{"9000", "--web"}, "error:Unknown option: 9000"},
        {{"--web", "--port=9000"}, "web:0.0.0.0:9000"},
        {{"--web", "--port", "9000"}, "web:0.0.0.0:9000"},
        {{"--web", "-p=9000"}, "web:0.0.0.0:9000"},
        {{"-p", "9000", "--web"}, "web:0.0.0.0:9000"},
        {{"--web", "-p", "+80"}, "web:0.0.0.0:80"},
        {{"--web", "-p", "08080"}, "web:0.0.0.0:8080"},
        {{"--web", "-p", "0"}, port_error},
        {{"--web", "-p", "65536"}, port_error},
        {{"--web", "-p", "-1"}, port_error},
        {{"--web", "-p", "80a"}, port_error},
        {{"--web", "-p", "+"}, port_error},
        {{"--web", "--port="}, port_error},
        {{"--web", "-p"}, port_error},
        {{"-p", "x"}, port_error},
        {{"-p", "9000"}, "desktop"},
        {{"--web", "--bind="}, bind_error},
        {{"--web", "--bind"}, bind_error},
        {{"--bind", "--web"}, "desktop"},
        {{"--web", "-b", "127.0.0.1"}, "web:127.0.0.1:8080"},
        {{"--web", "--bind=a=b"}, "web:a=b:8080"},
        {{"--foo=bar"}, "error:Unknown option: --foo"},
        {{"--WEB"}, "error:Unknown option: --WEB"},
        {{"-wp"}, "error:Unknown option: -wp"},
        {{"--web", "--help"}, "help"},
        {{"-h", "--bad"}, "help"},
        {{"--bad", "--help"}, "error:Unknown option: --bad"},
        {{"--port", "9000", "--port", "9001", "--web"}, "web:0.0.0.0:9001"},
        {{"--web", "9000=x"}, "web:0.0.0.0:9000"},
        // Nothing else is configured from the command line.
        {{"--web", "--io-threads", "2"}, "error:Unknown option: --io-threads"},
        {{"--io-threads=4"}, "error:Unknown option: --io-threads"},
    };
    for (const auto& c : cases) {
        // Brackets keep the argument boundaries visible in a failure: "-p", "9000" prints as
        // [-p][9000].
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(outcome(c.args), c.expected) << joined;
    }
}

TEST(CommandLineTest, UsageTextLayout) {
    EXPECT_EQ(usage_text.size(), 689u);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A line is added only when its line feed is found, and `start` ends just past the last one.
    // Text after it would leave `start` short of the size.
    for (std::size_t nl; (nl = usage_text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        lines.emplace_back(usage_text.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(start, usage_text.size());  // ends with a line feed
    // Finds the first gap of two spaces after the indent, then the next non-space, which must be
    // at column 41 counted from zero.
    for (int i : {3, 4, 5}) EXPECT_EQ(lines[i].find_first_not_of(' ', lines[i].find("  ", 2)), 41u) << i;
    for (int i : {8, 9, 10}) EXPECT_EQ(lines[i].find_first_not_of(' ', 20), 22u) << i;
    for (int i : {8, 9}) EXPECT_EQ(lines[i].find("(default"), 52u) << i;
}

}  // namespace
}  // namespace vyr
