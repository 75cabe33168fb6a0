// The desktop window's command handler: which names it answers, where each
// command runs, the shell's rejection texts for refused arguments, and that
// a refused call reaches no body.
#include "desktop_core/desktop_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "station/runtime.h"
#include "station/tcp_connect.h"
#include "files/daily_log.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

using test::read_file;

// Pairs a command's result with where and when it arrived, so a test can check the execution path
// as well as the outcome. call() sends one name with its arguments through desktop_invoke and
// waits for the reply; error_of() reduces that reply to one comparable string. The services handed
// to the handler count sink and log-folder requests, which shows whether a body got as far as
// asking for them.
struct Answer {
    CommandResult result;
    std::thread::id thread;
    bool before_return;  // the reply came while desktop_invoke was still running
};

class DesktopCommandsTest : public test::DataFolderTest {
protected:
    // The answer of one call, or nothing when the handler did not take the name.
    std::optional<Answer> call(const std::string& name, std::optional<Json> args) {
        // Shared ownership, because the reply can come after call() has given up at the time
        // limit: the callback then still writes to a live promise and flag instead of a dead stack
        // frame.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto returned = std::make_shared<std::atomic<bool>>(false);
        // The flag is read when the reply runs. A task on the runtime can also answer before
        // desktop_invoke returns, so a true before_return does not by itself prove the calling
        // thread; the thread id does.
        DesktopCall c{name, std::move(args), [promise, returned](CommandResult r) {
                          promise->set_value({std::move(r), std::this_thread::get_id(), !*returned});
                      }};
        auto future = promise->get_future();
        const bool handled = desktop_invoke(services, c);
        *returned = true;
        // An unhandled name leaves the promise unset, so leave before the wait, which would
        // otherwise last ten seconds and record a failure.
        if (!handled) return std::nullopt;
        // The limit turns a lost reply into a test failure instead of a hang. The caller gets the
        // same nullopt as for an unhandled name; the recorded failure tells the two apart.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << name << " was never answered";
            return std::nullopt;
        }
        return future.get();
    }

    // The bracketed marks keep an unhandled name or an unexpected success from matching an
    // expected error text, and show in the failure output which of them happened.
    std::string error_of(const std::string& name, const Json& args) {
        const auto a = call(name, args);
        if (!a) return "(not handled)";
        return a->result ? "(ok) " + a->result.value().dump() : a->result.error();
    }

    // Declared before services, whose initializer calls runtime.executor(): members are
    // initialized in declaration order.
    Runtime runtime{2};
    // Atomic, so the counts hold whichever thread calls the closures below.
    std::atomic<int> sinks_made{0};
    std::atomic<int> opener_runs{0};
    DesktopServices services{
        .state = std::make_shared<AppState>(),
        .runtime = runtime.executor(),
        .make_sink = [this] {
            ++sinks_made;
            return std::make_shared<RecordingSink>();
        },
        .open_log_dir = [this] {
            ++opener_runs;
            return CommandResult::ok();
        },
    };
};

// Names must match exactly: other case, a leading or trailing space and the empty name all miss.
// The window| and event| names are not this handler's either.
TEST_F(DesktopCommandsTest, NamesOutsideTheThirtyAreLeftToTheShell) {
    for (const char* name : {"Ax25_send_iframe", "ax25_send_iframe ", " load_settings", "web_info", "save_window", "",
                             "window|is_maximized", "event|listen"}) {
        EXPECT_FALSE(call(name, Json::object())) << '"' << name << '"';
    }
    // The name is quoted untrimmed: its own trailing space plus the one before "not found" gives
    // two spaces.
    EXPECT_EQ(desktop_not_found_text("ax25_send_iframe "), "Command ax25_send_iframe  not found");
    EXPECT_EQ(desktop_not_found_text("web_info"), "Command web_info not found");
}

TEST_F(DesktopCommandsTest, RefusedArgumentsAreNamedInTheShellsWordsAndStopTheCall) {
    // Example: missing("append_log", "text") gives "invalid args `text` for command `append_log`:
    // command append_log missing required key text".
    const auto missing = [](const std::string& cmd, const std::string& key) {
        return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
    };
    struct Case {
        std::string cmd;
        Json args;
        std::string error;
    };
    // One refusal is reported per call, for the first key that fails: ax25_connect with nothing
    // but remote is refused for connId, though tab is absent too. A missing key, a wrong type and
    // a negative number each have their own wording.
    const Case cases[] = {
        {"ax25_send_iframe", Json::object(), missing("ax25_send_iframe", "connId")},
        // The desktop reads only the camelCase keys.
        {"ax25_connect", {{"conn_id", "c1"}, {"tab", 0}, {"remote", "QQ0B"}, {"remoteSsid", 0}, {"via", ""}},
         missing("ax25_connect", "connId")},
        {"ax25_connect", {{"remote", "QQ0B"}}, missing("ax25_connect", "connId")},
        {"ax25_send_iframe", {{"connId", "c1"}, {"text", "x"}}, missing("ax25_send_iframe", "tab")},
        {"kiss_connect", {{"id", "c1"}, {"label", "l"}, {"host", "127.0.0.1"}}, missing("kiss_connect", "port")},
        {"ax25_send_iframe", {{"connId", "c1"}, {"tab", "1"}, {"text", "x"}},
         "invalid args `tab` for command `ax25_send_iframe`: invalid type: string \"1\", expected an integer from 0 "
         "to 18446744073709551615"},
        {"save_window_state", {{"width", 800}, {"height", 600}, {"y", 0}, {"maximized", false}},
         missing("save_window_state", "x")},
        {"append_log", {{"kind", "raw"}}, missing("append_log", "text")},
        {"save_history", {{"key", "k"}, {"value", "v"}, {"max", -1}},
         "invalid args `max` for command `save_history`: invalid value: integer `-1`, expected an integer from 0 to "
         "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.cmd, c.args), c.error) << c.cmd << ' ' << c.args.dump();
    EXPECT_EQ(sinks_made, 0) << "a refused call makes no event sink";
}

TEST_F(DesktopCommandsTest, ValuesOfTheWrongTypeOrRangeAreRefusedForTheirKey) {
    const Json session{{"connId", "c1"}, {"tab", 0}, {"remote", "QQ0B"}, {"remoteSsid", 0}, {"via", ""}};
    const Json link{{"id", "c1"}, {"label", "l"}, {"host", "127.0.0.1"}, {"port", 8001}, {"callsign", "QQ0A"}, {"ssid", 0}};
    struct Case {
        std::string cmd;
        Json base;
        std::string key;
        Json value;
    };
    // 256 and 300 exceed an ssid's 255, and 65536 a port's 65535. 1.0 is refused although its
    // value is whole, because it is a floating-point number in the JSON; null does not count as a
    // text or a number.
    const Case cases[] = {
        {"ax25_connect", session, "tab", 1.5},        {"ax25_connect", session, "tab", -1},
        {"ax25_connect", session, "tab", 1.0},        {"ax25_connect", session, "remoteSsid", 256},
        {"ax25_connect", session, "remoteSsid", nullptr}, {"ax25_connect", session, "via", nullptr},
        {"kiss_connect", link, "port", 65536},        {"kiss_connect", link, "port", "8001"},
        {"kiss_connect", link, "ssid", 300},          {"kiss_connect", link, "callsign", 7},
    };
    for (const auto& c : cases) {
        // A fresh copy of valid arguments with one value spoiled, so the refusal can come from
        // that key alone.
        Json args = c.base;
        args[c.key] = c.value;
        const auto error = error_of(c.cmd, args);
        // The closing "invalid " accepts both "invalid type" and "invalid value" but not the
        // missing-key text, which goes on with "command".
        EXPECT_TRUE(error.starts_with("invalid args `" + c.key + "` for command `" + c.cmd + "`: invalid "))
            << c.key << '=' << c.value.dump() << ": " << error;
    }
    EXPECT_EQ(sinks_made, 0);
}

TEST_F(DesktopCommandsTest, AByteBodyFailsAtTheFirstKeyUnlessTheCommandReadsNone) {
    // nullopt stands for a bytes payload, which has no keys to look up; id is the first key
    // kiss_connect asks for.
    const auto bytes = call("kiss_connect", std::nullopt);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->result.error(), "invalid args `id` for command `kiss_connect`: command kiss_connect expected a value "
                                     "for key id but the IPC call used a bytes payload");
    // Neither pbbs_users nor open_log_dir reads a key, so the bytes payload does not stop them.
    const auto users = call("pbbs_users", std::nullopt);
    ASSERT_TRUE(users && users->result);
    EXPECT_EQ(users->result.value()["users"], 0);
    const auto opened = call("open_log_dir", std::nullopt);
    ASSERT_TRUE(opened && opened->result);
    EXPECT_EQ(opener_runs, 1);
}

TEST_F(DesktopCommandsTest, ArgumentsThatPassReachTheBodyWhichAnswersItsOwnErrors) {
    // 255 is the largest remoteSsid accepted, and the unknown key extra is ignored.
    const Json session{{"connId", "nope"}, {"tab", 0}, {"remote", "QQ0B"}, {"remoteSsid", 255}, {"via", ""}, {"extra", 1}};
    EXPECT_EQ(error_of("ax25_connect", session), "Connection not found");
    Json tab7 = session;
    // 7 passes as an integer argument and is refused by the body. The connection is unknown here
    // too, so the tab error shows that the body checks the tab first.
    tab7["tab"] = 7;
    EXPECT_EQ(error_of("ax25_connect", tab7), "Tab must be 0-3");
    EXPECT_EQ(sinks_made, 2) << "each accepted call gets its own sink";
    const Json link{{"id", "c1"}, {"label", "l"}, {"host", "127.0.0.1"}, {"port", 0}, {"callsign", "QQ0A"}, {"ssid", 0},
                    {"protocol", "kiss"}};
    EXPECT_TRUE(error_of("connect_to_server", link).starts_with("invalid args `protocol` for command `connect_to_server`"));
}

// The window's connects go through the same few dials in flight as the web's.
TEST_F(DesktopCommandsTest, ConnectsShareTheProgramsDialsInFlight) {
    // Takes permits until none is left and holds them through the calls below, so each connect is
    // refused for want of a permit before it can dial port 8001.
    std::vector<DialPermit> taken;
    while (auto permit = DialPermit::take()) taken.push_back(std::move(*permit));
    const Json link{{"id", "c1"}, {"label", "l"}, {"host", "127.0.0.1"}, {"port", 8001}, {"callsign", "QQ0A"}, {"ssid", 0}};
    EXPECT_EQ(error_of("kiss_connect", link), dial_refused_sentence("127.0.0.1:8001", "KISS"));
    EXPECT_EQ(error_of("agw_connect", link), dial_refused_sentence("127.0.0.1:8001", "AGWPE"));
    Json agw = link;
    // This form of protocol selects AGW, so connect_to_server must answer exactly as agw_connect
    // does.
    agw["protocol"] = Json{{"AGW", nullptr}};
    EXPECT_EQ(error_of("connect_to_server", agw), dial_refused_sentence("127.0.0.1:8001", "AGWPE"));
}

TEST_F(DesktopCommandsTest, LogAndHistoryAnswerInsideTheCallOtherCommandsOnTheRuntime) {
    const auto here = std::this_thread::get_id();
    const auto saved = call("save_history", Json{{"key", "calls"}, {"value", "QQ0A"}, {"max", 2}});
    ASSERT_TRUE(saved && saved->result);
    EXPECT_TRUE(saved->before_return);
    EXPECT_EQ(saved->thread, here);
    // With max 2 the third save pushes out the oldest entry: QQ0A, QQ0B, QQ0C leaves QQ0B, QQ0C,
    // oldest first.
    for (const char* v : {"QQ0B", "QQ0C"}) ASSERT_TRUE(call("save_history", Json{{"key", "calls"}, {"value", v}, {"max", 2}}));
    const auto loaded = call("load_history", Json{{"key", "calls"}});
    ASSERT_TRUE(loaded && loaded->result);
    EXPECT_EQ(loaded->result.value(), Json::array({"QQ0B", "QQ0C"}));
    EXPECT_EQ(loaded->thread, here);

    const auto logged = call("append_log", Json{{"kind", "connected"}, {"text", "a line"}});
    ASSERT_TRUE(logged && logged->result);
    EXPECT_TRUE(logged->before_return);
    EXPECT_EQ(test::read_log(log_file_path("connected")), "a line\n");

    const auto settings = call("load_settings", Json::object());
    ASSERT_TRUE(settings && settings->result);
    EXPECT_NE(settings->thread, here) << "load_settings runs as a task on the runtime";
    EXPECT_TRUE(settings->result.value().contains("callsign"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "settings.json"));
}

TEST_F(DesktopCommandsTest, SaveWindowStateStoresTheFiveKeys) {
    ASSERT_TRUE(call("load_settings", Json::object()));  // writes the first settings file
    // The negative x must survive as a signed number. call() returns after the answer, so the file
    // read below already holds the stored values.
    const auto stored = call("save_window_state", Json{{"width", 1000}, {"height", 700}, {"x", -50}, {"y", 60}, {"maximized", false}});
    ASSERT_TRUE(stored && stored->result);
    EXPECT_TRUE(stored->result.value().is_null());
    const auto file = Json::parse(read_file(dir.path() / "settings.json"));
    EXPECT_EQ(file["windowWidth"], 1000);
    EXPECT_EQ(file["windowHeight"], 700);
    EXPECT_EQ(file["windowX"], -50);
    EXPECT_EQ(file["windowY"], 60);
    EXPECT_EQ(file["windowMaximized"], false);
}

}  // namespace
}  // namespace vyr
