#include "web/invoke.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(InvokeTest, SnakeCaseKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"connId", "conn_id"},      {"remoteSsid", "remote_ssid"}, {"destSsid", "dest_ssid"},
        {"conn_id", "conn_id"},     {"tab", "tab"},                {"ConnId", "conn_id"},
        {"connID", "conn_i_d"},     {"a-B", "a-_b"},               {"x9Y", "x9_y"},
        {"", ""},                   {"\xC3\x89t\xC3\x89", "\xC3\xA9t_\xC3\xA9"},  // ÉtÉ -> ét_é
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(snake_case_key(in), out) << in;
}

TEST(InvokeTest, ArgumentKeysConvertAtTopLevelOnlyAndLaterByteOrderWins) {
    const auto args = snake_case_args(Json::parse(
        R"({"conn_id":"snake","connId":"camel","settings":{"kissT1Ms":5},"remoteSsid":3,"ConnId":"capital"})"));
    // Byte order of the keys as sent: ConnId, connId, conn_id, remoteSsid, settings.
    EXPECT_EQ(args["conn_id"], "snake");
    EXPECT_EQ(args["remote_ssid"], 3);
    EXPECT_EQ(args["settings"], ParsedJson::parse(R"({"kissT1Ms":5})"));
    EXPECT_EQ(args.size(), 3u);
    EXPECT_EQ(snake_case_args(Json::parse(R"({"ConnId":"x"})"))["conn_id"], "x");
}

TEST(InvokeTest, ReadingTheBody) {
    auto call = [](std::string_view body) { return std::get<InvokeCall>(read_invoke_body(body)); };
    auto answer = [](std::string_view body) { return std::get<WebResponse>(read_invoke_body(body)); };

    EXPECT_EQ(call(R"( {"cmd":"x","args":{"connId":"a"}} )").cmd, "x");
    EXPECT_EQ(call(R"({"cmd":"x","args":{"connId":"a"}})").args, ParsedJson::parse(R"({"conn_id":"a"})"));
    EXPECT_EQ(call(R"({"cmd":"x","args":[1]})").args, ParsedJson::object());
    EXPECT_EQ(call(R"({"cmd":"x","args":null})").args, ParsedJson::object());
    EXPECT_EQ(call(R"({"cmd":null})").cmd, "");
    EXPECT_EQ(call("\t[]\r\n").cmd, "");

    const auto empty = answer("");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.starts_with(R"({"error":"Bad request: )")) << empty.body;
    EXPECT_NE(empty.body.find("line 1, column 1"), std::string::npos) << empty.body;
    EXPECT_TRUE(answer("{} {}").body.starts_with(R"({"error":"Bad request: )"));
    EXPECT_EQ(answer("\"\xFF\"").status, 400);
    // Brackets inside strings do not count toward the nesting limit.
    EXPECT_EQ(call(R"({"cmd":"x","t":")" + std::string(300, '[') + "\"}").cmd, "x");
    EXPECT_EQ(call(R"({"cmd":"x","t":"\"[[["})").cmd, "x");
}

TEST(InvokeTest, NumbersTheReaderCannotHoldAreABadRequest) {
    // Each of these made the reader throw something other than a syntax
    // error, which ended the connection with no answer at all.
    for (const char* body : {R"({"cmd":1e400})", R"({"cmd":"x","args":{"port":-1e999}})", "[1E+400]"}) {
        const auto read = read_invoke_body(body);
        ASSERT_TRUE(std::holds_alternative<WebResponse>(read)) << body;
        const auto& answer = std::get<WebResponse>(read);
        EXPECT_EQ(answer.status, 200) << body;
        EXPECT_TRUE(answer.body.starts_with(R"({"error":"Bad request: )")) << answer.body;
        EXPECT_NE(answer.body.find(R"("ok":false)"), std::string::npos) << answer.body;
    }
}

TEST(InvokeTest, ABodyOfManySmallKeysNearTheLimitIsRead) {
    // Close to the 2 MiB limit: with a member list searched one by one this
    // took minutes, holding a runtime thread all along.
    std::string body = R"({"cmd":"web_info","args":{)";
    std::size_t keys = 0;
    while (body.size() < invoke_body_limit - 64) {
        if (keys > 0) body += ',';
        body += "\"k" + std::to_string(keys++) + "\":1";
    }
    body += R"(,"connId":"a"}})";
    ASSERT_LE(body.size(), invoke_body_limit);
    const auto call = std::get<InvokeCall>(read_invoke_body(body));
    EXPECT_EQ(call.cmd, "web_info");
    EXPECT_EQ(call.args.size(), keys + 1);
    EXPECT_EQ(call.args["conn_id"], "a");
    EXPECT_EQ(call.args["k" + std::to_string(keys - 1)], 1);
}

TEST(InvokeTest, RepliesAreCompactWithSortedKeys) {
    EXPECT_EQ(invoke_reply(CommandResult::ok(Json{{"users", 1}, {"max", 4}})).body,
              R"({"ok":true,"value":{"max":4,"users":1}})");
    EXPECT_EQ(invoke_reply(CommandResult::ok()).body, R"({"ok":true,"value":null})");
    const auto failed = invoke_reply(CommandResult::error("Connection not found"));
    EXPECT_EQ(failed.body, R"({"error":"Connection not found","ok":false})");
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(failed.content_type, "application/json");
}

// A value given as its wire text is wrapped as it is; a caller that wants
// the value reads it back.
TEST(InvokeTest, AValueGivenAsTextIsWrappedAsItIs) {
    const std::string text = R"({"hangup":false,"lines":["a \"b\"","\u0001"]})";
    EXPECT_EQ(invoke_reply(CommandResult::ok_text(text)).body, R"({"ok":true,"value":)" + text + "}");
    const auto result = CommandResult::ok_text(text);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value()["lines"][1], "\x01");
}

}  // namespace
}  // namespace vyr
