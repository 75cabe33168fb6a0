// The one command table: each key read in the spelling of the front end
// that asks, each command name listed once per front end, and each body run
// where its entry says.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/await_on.h"

namespace vyr {
namespace {

using namespace arg_readers;

// Names the refused key and what was wrong with it, in neither mode's words.
std::string plain_refusal(std::string_view command, const ArgError& error) {
    return std::string(command) + (error.kind == ArgError::Kind::Missing ? ": missing " : ": bad ") + error.key;
}
constexpr ArgWording camel{KeySpelling::Camel, plain_refusal};
constexpr ArgWording snake{KeySpelling::Snake, plain_refusal};

std::string answer_of(const CommandResult& result) { return result ? "(ok) " + result.value().dump() : result.error(); }

TEST(CommandTableTest, EachKeyIsReadInTheSpellingOfTheFrontEndThatAsks) {
    const CommandIndex index({});
    const CommandEntry* entry = index.find("ax25_connect");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->run_here);
    const CommandContext context{std::make_shared<AppState>(), [] { return std::make_shared<RecordingSink>(); }};
    const auto camel_args =
        ParsedJson::parse(R"({"connId":"nope","tab":0,"remote":"QQ0B","remoteSsid":0,"via":""})");
    const auto snake_args =
        ParsedJson::parse(R"({"conn_id":"nope","tab":0,"remote":"QQ0B","remote_ssid":0,"via":""})");
    struct Case {
        const char* what;
        const ParsedJson& args;
        const ArgWording& wording;
        std::string answer;
    };
    const Case cases[] = {
        // Read whole, the call reaches the body, which answers for the id.
        {"camelCase keys, camelCase reader", camel_args, camel, "Connection not found"},
        {"snake_case keys, snake_case reader", snake_args, snake, "Connection not found"},
        // The other spelling is refused at the first key whose spellings differ.
        {"camelCase keys, snake_case reader", camel_args, snake, "ax25_connect: missing conn_id"},
        {"snake_case keys, camelCase reader", snake_args, camel, "ax25_connect: missing connId"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_of(entry->run_here(context, c.args, c.wording)), c.answer) << c.what;

    // A key past the first that differs is named in the reader's spelling too.
    const auto late = ParsedJson::parse(R"({"conn_id":"nope","tab":0,"remote":"QQ0B","remoteSsid":0})");
    EXPECT_EQ(answer_of(entry->run_here(context, late, snake)), "ax25_connect: missing remote_ssid");
    EXPECT_EQ(entry->keys, (std::vector<std::string_view>{"connId", "tab", "remote", "remoteSsid", "via"}))
        << "the keys are listed as the desktop page sends them";
}

TEST(CommandTableTest, EachNameIsListedOnceForAFrontEnd) {
    const auto answer = [](std::string text) {
        return [text](const CommandContext&) { return CommandResult::ok(Json(text)); };
    };
    const CommandIndex station({});
    ASSERT_NE(station.find("load_settings"), nullptr);
    EXPECT_EQ(station.find("web_info"), nullptr) << "a front end's own command is not the station's";
    EXPECT_EQ(station.find("Load_settings"), nullptr);

    const CommandIndex own({command("web_info", runs::task, answer("web"))});
    ASSERT_NE(own.find("web_info"), nullptr);
    EXPECT_EQ(own.entries().size(), station.entries().size() + 1);

    EXPECT_THROW(CommandIndex({command("load_settings", runs::task, answer("again"))}), std::logic_error)
        << "a front end cannot list a station command again";
    EXPECT_THROW(CommandIndex({command("x", runs::task, answer("1")), command("x", runs::task, answer("2"))}),
                 std::logic_error);
}

TEST(CommandTableTest, ABodyThatAwaitsRunsOnlyAsATaskOfItsOwn) {
    const auto awaiting = [](const CommandContext&) -> boost::asio::awaitable<CommandResult> {
        co_return CommandResult::ok();
    };
    EXPECT_THROW(command("a", runs::window, awaiting), std::logic_error);
    EXPECT_THROW(command("b", runs::task_on_disk, awaiting), std::logic_error);
    const auto entry = command("c", runs::task, awaiting);
    EXPECT_FALSE(entry.run_here);
    EXPECT_TRUE(entry.run_in_task);
}

TEST(CommandTableTest, ABodyThatWaitsOnTheDiskLeavesTheTasksThreadButNotTheWindowThread) {
    Runtime runtime(1);
    // The thread of the caller; each caller sets it before it runs a body.
    std::thread::id caller;
    const auto thread_of = [&caller](const CommandContext&, const std::string& tag) {
        const bool here = std::this_thread::get_id() == caller;
        return CommandResult::ok(Json(tag + (here ? " here" : " elsewhere")));
    };
    const auto on_disk = command("on_disk", runs::window_on_disk, thread_of, Text{"tag"});
    const auto in_task = command("in_task", runs::task, thread_of, Text{"tag"});
    const CommandContext context{std::make_shared<AppState>(), [] { return EventSinkPtr{}; }};
    const auto args = ParsedJson::parse(R"({"tag":"ran"})");

    caller = std::this_thread::get_id();
    EXPECT_EQ(answer_of(on_disk.run_here(context, args, camel)), R"((ok) "ran here")") << "the window runs it in place";

    const auto from_task = [&](const CommandEntry& entry) {
        return test::await_on(runtime, [&]() -> boost::asio::awaitable<std::string> {
            caller = std::this_thread::get_id();
            co_return answer_of(co_await entry.run_in_task(context, args, camel));
        }());
    };
    EXPECT_EQ(from_task(on_disk), R"((ok) "ran elsewhere")") << "a task hands it to the blocking pool";
    EXPECT_EQ(from_task(in_task), R"((ok) "ran here")") << "other bodies run in the task itself";
}

}  // namespace
}  // namespace vyr
