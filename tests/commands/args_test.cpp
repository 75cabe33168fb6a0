/*
 * Checks the readers that take one typed argument out of a command's JSON, and the sentences that
 * report a refused one. The table test parses raw JSON text and passes it through outcome(), which
 * picks a reader by name and flattens its result to a short string, so values of different types,
 * absent keys and unusable values compare alike. The last test goes past that string and compares
 * whole error texts in the web and the desktop wording.
 */
#include "commands/args.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

// Reads `key` with the named reader and reports "ok:<value>", "missing" or "bad".
std::string outcome(const std::string& reader, const Json& args, const std::string& key) {
    // Generic because the readers yield different value types. if constexpr drops the number
    // branch for strings, which std::to_string cannot take; the unary plus promotes small types to
    // int, so a false flag shows as "ok:0".
    auto show = [](const auto& arg) -> std::string {
        if (arg) {
            if constexpr (std::is_same_v<std::decay_t<decltype(*arg)>, std::string>) return "ok:" + *arg;
            else return "ok:" + std::to_string(+*arg);
        }
        // A wrong type and a value out of range both come out as "bad"; ErrorTextsOfBothModes is
        // where the two are told apart.
        return arg.error().kind == ArgError::Kind::Missing ? "missing" : "bad";
    };
    if (reader == "string") return show(arg_string(args, key));
    if (reader == "unsigned") return show(arg_unsigned(args, key));
    if (reader == "byte") return show(arg_byte(args, key));
    if (reader == "port") return show(arg_port(args, key));
    if (reader == "size") return show(arg_size(args, key));
    if (reader == "position") return show(arg_position(args, key));
    if (reader == "flag") return show(arg_flag(args, key));
    ADD_FAILURE() << reader;
    return {};
}

TEST(ArgsTest, ReadersAcceptTheirTypeAndRangeOnly) {
    struct Case {
        const char* reader;
        const char* args;
        const char* expected;
    };
    // Limits come in pairs, the last value that fits and the next one: 65535 is a port, 65536 is
    // not. A key that is present with null is bad, not missing, and "K" does not stand in for "k".
    const Case cases[] = {
        {"string", R"({"k":"abc"})", "ok:abc"},
        {"string", R"({"k":""})", "ok:"},
        {"string", R"({"k":null})", "bad"},
        {"string", R"({"k":5})", "bad"},
        {"string", R"({"k":["a"]})", "bad"},
        {"string", R"({"other":"x"})", "missing"},
        {"string", R"({"K":"x"})", "missing"},
        {"unsigned", R"({"k":0})", "ok:0"},
        {"unsigned", R"({"k":18446744073709551615})", "ok:18446744073709551615"},
        {"unsigned", R"({"k":18446744073709551616})", "bad"},
        {"unsigned", R"({"k":-1})", "bad"},
        {"unsigned", R"({"k":1.0})", "bad"},
        {"unsigned", R"({"k":1.5})", "bad"},
        {"unsigned", R"({"k":1e2})", "bad"},
        {"unsigned", R"({"k":"1"})", "bad"},
        {"unsigned", R"({"k":true})", "bad"},
        {"byte", R"({"k":255})", "ok:255"},
        {"byte", R"({"k":256})", "bad"},
        {"byte", R"({"k":null})", "bad"},
        {"port", R"({"k":0})", "ok:0"},
        {"port", R"({"k":65535})", "ok:65535"},
        {"port", R"({"k":65536})", "bad"},
        {"port", R"({"k":"8001"})", "bad"},
        {"size", R"({"k":4294967295})", "ok:4294967295"},
        {"size", R"({"k":4294967296})", "bad"},
        {"position", R"({"k":-2147483648})", "ok:-2147483648"},
        {"position", R"({"k":2147483647})", "ok:2147483647"},
        {"position", R"({"k":2147483648})", "bad"},
        {"position", R"({"k":-2147483649})", "bad"},
        {"flag", R"({"k":false})", "ok:0"},
        {"flag", R"({"k":0})", "bad"},
        {"flag", R"({"k":"true"})", "bad"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.reader, Json::parse(c.args), "k"), c.expected) << c.reader << " " << c.args;
}

// The array holds the text "k" as an element, which must not pass for a key. Both shapes count as
// missing, not bad.
TEST(ArgsTest, ArgumentsThatAreNotAnObjectHaveNoKeys) {
    EXPECT_EQ(outcome("string", Json::array({"k"}), "k"), "missing");
    EXPECT_EQ(outcome("string", Json(), "k"), "missing");
}

TEST(ArgsTest, ErrorTextsOfBothModes) {
    const auto missing = arg_string(Json::object(), "conn_id").error();
    EXPECT_EQ(web_arg_error_text(missing), "Missing argument: conn_id");
    EXPECT_EQ(desktop_arg_error_text("ax25_send_iframe", arg_string(Json::object(), "connId").error()),
              "invalid args `connId` for command `ax25_send_iframe`: command ax25_send_iframe missing required key connId");

    // The first error is a wrong type and the second a wrong range, so one says "invalid type" and
    // the other "invalid value". Both wordings end in the same reason and differ only in what
    // precedes it.
    const auto port = arg_port(Json{{"port", "8001"}}, "port").error();
    EXPECT_EQ(web_arg_error_text(port), "Bad argument port: invalid type: string \"8001\", expected an integer from 0 to 65535");
    const auto range = arg_byte(Json{{"ssid", 300}}, "ssid").error();
    EXPECT_EQ(web_arg_error_text(range), "Bad argument ssid: invalid value: integer `300`, expected an integer from 0 to 255");
    EXPECT_EQ(desktop_arg_error_text("kiss_connect", range),
              "invalid args `ssid` for command `kiss_connect`: invalid value: integer `300`, expected an integer from 0 to 255");
}

}  // namespace
}  // namespace vyr
