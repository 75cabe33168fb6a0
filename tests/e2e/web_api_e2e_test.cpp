// The web mode's HTTP API and WebSocket stream, driven over real sockets
// against the built program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "embedded/version.h"

namespace vyr::test {
namespace {

using nlohmann::json;

// One server process serves the whole suite, so settings, history and logs written by one test are
// visible to the next. Tests therefore undo what they change or use keys and file names of their
// own, and none may leave a connection behind, since two of them expect an empty connection list.
class WebApiE2eTest : public ::testing::Test {
protected:
    // Runs once before the first test. A failed start is not reported here but in SetUp, which
    // then fails each test with the program's error output.
    static void SetUpTestSuite() { server_ = new WebServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->run().err(); }

    static unsigned short port() { return server_->port(); }
    // The server's port is known only at run time, so the matching origin has to be built from it.
    static std::string origin() { return "Origin: http://127.0.0.1:" + std::to_string(port()); }
    // For commands whose reply is JSON, which includes failed ones: a command's error also comes
    // with status 200 and is told apart by "ok". A body that is not JSON gives a discarded value
    // instead of an exception, so the caller's comparison fails. Replies with another status need
    // invoke() itself.
    static json invoke_json(const std::string& body) {
        const auto reply = invoke(port(), body);
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        return json::parse(reply.body, nullptr, false);
    }
    // The unparsed body, for tests that also pin the order of the members and the absence of
    // spaces.
    static std::string invoke_text(const std::string& body) { return invoke(port(), body).body; }

    static WebServer* server_;
};
WebServer* WebApiE2eTest::server_ = nullptr;

TEST_F(WebApiE2eTest, WebInfoNamesVersionModeAndDataFolder) {
    // The folder's path is put into the expected text as it is, so this holds for a path without
    // characters that JSON would escape.
    EXPECT_EQ(invoke_text(R"({"cmd":"web_info"})"),
              R"({"ok":true,"value":{"dataDir":")" + server_->data_dir().string() + R"(","mode":"web","version":")" VYR_VERSION R"("}})");
}

TEST_F(WebApiE2eTest, InvokeErrorsAreOkFalseWithTheExactTexts) {
    struct Case {
        std::string body;
        std::string error;
    };
    // Command names and log kinds match exactly, including case and trailing spaces. A body that
    // is not an object, or whose cmd is absent or not a string, counts as an empty command name.
    // Arguments are checked in order, kind before text, and a null argument is present but of the
    // wrong type. An args array has no named members, so kind is reported missing.
    const Case cases[] = {
        {R"({"cmd":"save_window"})", "Unknown command: save_window"},
        {R"({"cmd":"WEB_INFO"})", "Unknown command: WEB_INFO"},
        {R"({"cmd":"web_info "})", "Unknown command: web_info "},
        {R"({"args":{}})", "Unknown command: "},
        {R"([1,2])", "Unknown command: "},
        {R"("web_info")", "Unknown command: "},
        {R"(null)", "Unknown command: "},
        {R"({"cmd":5})", "Unknown command: "},
        {R"({"cmd":"append_log","args":{}})", "Missing argument: kind"},
        {R"({"cmd":"append_log","args":{"kind":"raw"}})", "Missing argument: text"},
        {R"({"cmd":"append_log","args":["kind","text"]})", "Missing argument: kind"},
        {R"({"cmd":"append_log","args":{"kind":null,"text":"x"}})",
         "Bad argument kind: invalid type: null, expected a string"},
        {R"({"cmd":"append_log","args":{"kind":"Raw","text":"x"}})", "Unknown log kind"},
        {R"({"cmd":"append_log","args":{"kind":"raw ","text":"x"}})", "Unknown log kind"},
        {R"({"cmd":"kiss_disconnect","args":{"id":"nope"}})", "Connection not found"},
        {R"({"cmd":"agw_disconnect_server","args":{}})", "Missing argument: id"},
        {R"({"cmd":"open_log_dir"})", "Logs live on the server: " + (server_->data_dir() / "logs").string()},
    };
    for (const auto& c : cases) {
        const auto reply = invoke_json(c.body);
        EXPECT_EQ(reply, (json{{"ok", false}, {"error", c.error}})) << c.body;
    }
    // Accepted with a null value, unlike save_window in the table above.
    EXPECT_EQ(invoke_text(R"({"cmd":"save_window_state"})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(invoke_text(R"({"cmd":"pbbs_users"})"), R"({"ok":true,"value":{"max":4,"users":0}})");
}

TEST_F(WebApiE2eTest, BoardConsoleOverHttp) {
    // The loaded settings are changed and sent back whole, so the saves below alter only the
    // fields named here.
    auto settings = invoke_json(R"({"cmd":"load_settings"})")["value"];
    settings["messageBoardEnabled"] = false;
    invoke_json(json{{"cmd", "save_settings"}, {"args", {{"settings", settings}}}}.dump());
    // The escapes are the UTF-8 bytes of the dash in the message. The space after them also ends
    // the last hex escape.
    EXPECT_EQ(invoke_json(R"({"cmd":"pbbs_admin_open"})")["error"],
              "Message board is not enabled \xE2\x80\x94 enable it in Settings first");
    settings["messageBoardEnabled"] = true;
    settings["messageBoardCallsign"] = "BBS";
    settings["callsign"] = "N0WEB";
    invoke_json(json{{"cmd", "save_settings"}, {"args", {{"settings", settings}}}}.dump());
    const auto open = invoke(port(), R"({"cmd":"pbbs_admin_open"})").body;
    // Only the start is compared, because the greeting goes on after the callsign, which comes
    // from the settings just saved.
    EXPECT_TRUE(open.starts_with(R"({"ok":true,"value":{"hangup":false,"lines":["*** Welcome N0WEB )")) << open;
    EXPECT_EQ(invoke_json(R"({"cmd":"pbbs_admin_send"})")["error"], "Missing argument: line");
    const auto help = invoke_json(R"({"cmd":"pbbs_admin_send","args":{"line":"L"}})");
    EXPECT_EQ(help["ok"], true);
    // The prompt closes the answer, so the last line is checked whatever L lists before it.
    EXPECT_EQ(help["value"]["lines"].back(), "ENTER COMMAND:  B,J,K,L,R,S,P, or Help >");
    // Puts the shared server's settings back, so the board and the callsign do not carry over into
    // later tests.
    invoke_json(R"({"cmd":"reset_settings"})");
}

TEST_F(WebApiE2eTest, HistoryCommandsKeepTheListInTheDataFolder) {
    // With room for two, A and B fill the list, C pushes out A and leaves B, C, and the second B
    // leaves C, B. The newest entry is last.
    for (const char* value : {"A", "B", "C", "B"})
        EXPECT_EQ(invoke_text(std::string(R"({"cmd":"save_history","args":{"key":"e2e","value":")") + value +
                              R"(","max":2}})"),
                  R"({"ok":true,"value":null})");
    EXPECT_EQ(invoke_text(R"({"cmd":"load_history","args":{"key":"e2e"}})"), R"({"ok":true,"value":["C","B"]})");
    EXPECT_EQ(invoke_text(R"({"cmd":"remove_history","args":{"key":"e2e","value":"C"}})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(invoke_text(R"({"cmd":"load_history","args":{"key":"e2e"}})"), R"({"ok":true,"value":["B"]})");
    EXPECT_EQ(invoke_text(R"({"cmd":"clear_history","args":{"key":"e2e"}})"), R"({"ok":true,"value":null})");
    // A cleared key loads as an empty list, not as an error.
    EXPECT_EQ(invoke_text(R"({"cmd":"load_history","args":{"key":"e2e"}})"), R"({"ok":true,"value":[]})");
    // A number in quotes is not converted, and max has no default. The upper bound in the message
    // is the largest unsigned 64-bit value.
    EXPECT_EQ(invoke_json(R"({"cmd":"save_history","args":{"key":"e2e","value":"x","max":"2"}})")["error"],
              "Bad argument max: invalid type: string \"2\", expected an integer from 0 to 18446744073709551615");
    EXPECT_EQ(invoke_json(R"({"cmd":"save_history","args":{"key":"e2e","value":"x"}})")["error"],
              "Missing argument: max");
}

TEST_F(WebApiE2eTest, ParallelHistorySavesLoseNoChange) {
    std::vector<std::thread> writers;
    // Six threads save eight values each. t * 100 + i never repeats because i stays below 100, and
    // max is far above 48, so neither duplicates nor trimming can shorten the list. A count under
    // 48 means that one save overwrote another's change. t is captured by value because the loop
    // goes on changing it.
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 8; ++i)
                invoke(port(), R"({"cmd":"save_history","args":{"key":"parallel","value":")" + std::to_string(t * 100 + i) +
                                   R"(","max":1000}})");
        });
    // The list is loaded only after all writers have had their answers, so no save is still under
    // way when it is counted.
    for (auto& w : writers) w.join();
    const auto list = invoke_json(R"({"cmd":"load_history","args":{"key":"parallel"}})")["value"];
    EXPECT_EQ(list.size(), 48u) << list;
}

TEST_F(WebApiE2eTest, SettingsCommandsReadTheNestedCamelCaseKeys) {
    auto settings = invoke_json(R"({"cmd":"load_settings"})");
    ASSERT_EQ(settings["ok"], true);
    ASSERT_TRUE(settings["value"].contains("callsign"));
    auto changed = settings["value"];
    changed["callsign"] = "N0WEB";
    EXPECT_EQ(invoke_json(json{{"cmd", "save_settings"}, {"args", {{"settings", changed}}}}.dump()),
              (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(invoke_json(R"({"cmd":"load_settings"})")["value"]["callsign"], "N0WEB");

    const auto file = server_->data_dir() / "settings.json";
    // The file's bytes are compared before and after, which shows that save_window_state answers
    // ok without changing the stored settings.
    const auto before = read_file(file);
    EXPECT_EQ(invoke_text(R"({"cmd":"save_window_state"})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(read_file(file), before);

    // Only the prefix is fixed here; the rest of the text describes the type mismatch. A settings
    // argument of the wrong type and a missing one give different errors.
    const auto bad = invoke_json(R"({"cmd":"save_settings","args":{"settings":5}})");
    EXPECT_TRUE(bad["error"].get<std::string>().starts_with("Bad argument settings: ")) << bad;
    EXPECT_EQ(invoke_json(R"({"cmd":"save_settings"})")["error"], "Missing argument: settings");

    EXPECT_EQ(invoke_text(R"({"cmd":"reset_settings"})"), R"({"ok":true,"value":null})");
    // Checks only that the saved callsign is gone, so the test does not depend on what the default
    // is.
    EXPECT_NE(invoke_json(R"({"cmd":"load_settings"})")["value"]["callsign"], "N0WEB");
}

TEST_F(WebApiE2eTest, MalformedBodiesAreBadRequestsOrRefused) {
    // An empty body, a cut-off object, a second value after the first and a trailing comma. All
    // fail in the JSON parser and so get status 200 with an error, whereas valid JSON of the wrong
    // shape is reported as an unknown command.
    for (const std::string body : {"", "{", R"({"cmd":"web_info"} {"cmd":"web_info"})", "{\"cmd\":\"web_info\",}"}) {
        const auto reply = invoke_json(body);
        EXPECT_EQ(reply["ok"], false) << body;
        EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Bad request: ")) << body;
    }
    // Invalid UTF-8 is refused with 400 and plain text, not with a JSON error, so this goes
    // through invoke() because invoke_json expects status 200.
    const auto not_utf8 = invoke(port(), "{\"cmd\":\"\xFF\"}");
    EXPECT_EQ(not_utf8.status, 400);
    EXPECT_EQ(not_utf8.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(not_utf8.body.starts_with("Request body didn't contain valid UTF-8: ")) << not_utf8.body;
}

TEST_F(WebApiE2eTest, NestingLimitIs127Levels) {
    // For 127 levels this gives the object and 126 arrays inside it. The extra member x does not
    // disturb web_info, so the depth alone decides the result.
    auto nested = [](int levels) {
        // The body's own object is the first level.
        return R"({"cmd":"web_info","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(invoke_json(nested(127))["ok"], true);
    const auto deep = invoke_json(nested(128));
    EXPECT_EQ(deep["ok"], false);
    EXPECT_TRUE(deep["error"].get<std::string>().starts_with("Bad request: "));
    // None of these brackets is closed. The server has to give up at its depth limit and still
    // answer, where a parser without one could recurse once per bracket and run out of stack.
    const auto huge = invoke_json(std::string(100000, '['));
    EXPECT_EQ(huge["ok"], false);
}

TEST_F(WebApiE2eTest, BodyLimitIsTwoMebibytes) {
    const std::string command = R"({"cmd":"web_info"})";
    const std::size_t limit = 2 * 1024 * 1024;
    // JSON allows spaces after the value, so padding brings the body to an exact size without
    // changing the command. The command has 18 bytes, so 2097134 spaces make exactly 2097152; the
    // next request is one byte longer and gets 413.
    EXPECT_EQ(invoke_json(command + std::string(limit - command.size(), ' '))["ok"], true);
    const auto over = invoke(port(), command + std::string(limit + 1 - command.size(), ' '));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(WebApiE2eTest, OversizedBodyIsRefusedBeforeItIsSent) {
    TcpClient conn(port());
    // Only the header is sent. The server has to decide from the declared length, since a server
    // that waited for the body would never answer.
    ASSERT_TRUE(conn.send_all("POST /api/invoke HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
    EXPECT_EQ(read_reply(conn).status, 413);
}

TEST_F(WebApiE2eTest, RoutesAnswer405OrFallBackToTheClient) {
    struct Case {
        std::string method, target;
        int status;
    };
    // A known path with the wrong method gives 405, and that includes the client page itself. A
    // trailing slash or a second segment after /api/logs/ makes the path a different one, which
    // falls back to the client page with 200.
    const Case cases[] = {
        {"GET", "/api/invoke", 405}, {"POST", "/api/state", 405}, {"POST", "/", 405},
        {"DELETE", "/api/logs", 405}, {"PUT", "/ws", 405},       {"GET", "/", 200},
        {"GET", "/index.html", 200}, {"GET", "/api/state/", 200}, {"GET", "/api/logs/", 200},
        {"GET", "/api/logs/a/b.log", 200},
    };
    for (const auto& c : cases) EXPECT_EQ(http_request(port(), c.method, c.target).status, c.status) << c.method << " " << c.target;
}

TEST_F(WebApiE2eTest, StateSnapshotWithoutLinks) {
    const auto reply = http_get(port(), "/api/state");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const auto state = json::parse(reply.body);
    EXPECT_EQ(state["connections"], json::array());
    EXPECT_EQ(state["mode"], "web");
    EXPECT_EQ(state["version"], VYR_VERSION);
    EXPECT_EQ(state["dataDir"], server_->data_dir().string());
    EXPECT_TRUE(state["events"].is_array());
    // Checked on the raw text, because the parsed object keeps its members sorted and would hide
    // the order in which they were sent.
    EXPECT_TRUE(reply.body.starts_with(R"({"connections":)")) << "members in byte order";
}

TEST_F(WebApiE2eTest, AppendedLogLineIsListedAndServed) {
    // The served file is compared whole below, so no other test in this suite may log under the
    // kind "connected". The markup in the text must come back unescaped, as the log is sent as
    // plain text.
    EXPECT_EQ(invoke_text(R"({"cmd":"append_log","args":{"kind":"connected","text":"hello <b>"}})"),
              R"({"ok":true,"value":null})");
    const auto index = http_get(port(), "/api/logs");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
    // The file's name starts with a part the test does not know, so its link is read from the
    // index page. The search finds the end of the name and then goes back to the opening href. The
    // 6 skips href=" and the 14 is the length of _connected.log, which leaves the link without its
    // closing quote.
    const auto at = index.body.find("_connected.log\">");
    ASSERT_NE(at, std::string::npos) << index.body;
    const auto href = index.body.rfind("href=\"", at) + 6;
    const std::string target = index.body.substr(href, at + 14 - href);
    const auto file = http_get(port(), target);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("content-disposition"), "inline");
    EXPECT_EQ(file.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(file.body, "hello <b>\n");
}

TEST_F(WebApiE2eTest, LargeLogIsSentWholeAndTheConnectionGoesOn) {
    // Larger than one piece and not a multiple of it, with every byte value.
    std::string content;
    // 7 shares no factor with 256, so i * 7 % 256 takes every byte value once in each run of 256.
    // The 204807 bytes end partway through a run, and a lost or repeated piece would shift the
    // pattern unless it was a multiple of 256 long.
    for (std::size_t i = 0; i < 200 * 1024 + 7; ++i) content += static_cast<char>(i * 7 % 256);
    const auto logs = server_->data_dir() / "logs";
    write_file(logs / "991231_big.log", content);
    write_file(logs / "991231_empty.log", "");
    TcpClient conn(port());
    ASSERT_TRUE(conn.connected());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
    // Three requests in one send, with the empty file between the large ones. Its reply has a
    // length of 0 and no body, and the third reply must still begin in the right place.
    ASSERT_TRUE(conn.send_all("GET /api/logs/991231_big.log HTTP/1.1\r\n" + host +
                              "GET /api/logs/991231_empty.log HTTP/1.1\r\n" + host +
                              "GET /api/logs/991231_big.log HTTP/1.1\r\n" + host));
    // Replies come back in the order of the requests, so the expected bodies are listed in that
    // order.
    for (const std::string& expected : {content, std::string(), content}) {
        const auto reply = read_reply(conn);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(reply.header("content-disposition"), "inline");
        EXPECT_EQ(reply.header("content-length"), std::to_string(expected.size()));
        EXPECT_TRUE(reply.body == expected) << "body of " << reply.body.size() << " bytes";
    }
    // The log folder belongs to the shared server, so the files are taken away again.
    std::filesystem::remove(logs / "991231_big.log");
    std::filesystem::remove(logs / "991231_empty.log");
}

TEST_F(WebApiE2eTest, LogRouteNeverReadsOutsideTheLogFolder) {
    // The file sits next to the log folder and ends in .log, so a name that climbed one level
    // would reach it and the suffix alone would not rule it out.
    const auto secret = server_->data_dir() / "secret.log";
    write_file(secret, "SECRET");
    const auto logs = server_->data_dir() / "logs";
    // The link and the directory have valid log names, so they pass the name check and have to be
    // refused when the file is opened. Both calls throw if the log folder does not exist or the
    // name is already taken.
    std::filesystem::create_symlink(secret, logs / "link.log");
    std::filesystem::create_directory(logs / "dir.log");
    struct Case {
        std::string target;
        int status;
        std::string body;  // empty: any
    };
    // A segment is decoded before its name is checked, so an encoded slash, backslash or zero byte
    // gives "bad name". Two dots are refused even inside a name, as in raw..log, and so is a name
    // without the .log ending. A name that passes but cannot be served as a file gives 404.
    const Case cases[] = {
        {"/api/logs/..%2Fsecret.log", 400, "bad name"},
        {"/api/logs/%2E%2E%2Fsecret.log", 400, "bad name"},
        {"/api/logs/..%5Csecret.log", 400, "bad name"},
        {"/api/logs/raw..log", 400, "bad name"},
        {"/api/logs/log", 400, "bad name"},
        {"/api/logs/notes.txt", 400, "bad name"},
        {"/api/logs/x%00.log", 400, "bad name"},
        {"/api/logs/%2Fetc%2Fpasswd", 400, "bad name"},
        {"/api/logs/../secret.log", 200, ""},  // two segments: not a log name, so the client page
        {"/api/logs/link.log", 404, ""},
        {"/api/logs/dir.log", 404, "Is a directory"},
        {"/api/logs/missing.log", 404, "No such file or directory"},
        {"/api/logs/%FF.log", 400, ""},
    };
    for (const auto& c : cases) {
        const auto reply = http_get(port(), c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body) << c.target;
        }
        // Checked for all targets, also those whose body is left open in the table, such as the
        // client page and the link.
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << c.target;
    }
    std::filesystem::remove(logs / "link.log");
    std::filesystem::remove(logs / "dir.log");
}

TEST_F(WebApiE2eTest, ForeignOriginIsRefusedOnEveryApiRoute) {
    // Another host, the opaque origin that browsers send as null, and the server's own address
    // with a different port. The last shows that the port is part of the comparison.
    const std::vector<std::string> foreign = {"Origin: http://evil.example", "Origin: null",
                                              "Origin: http://127.0.0.1:1"};
    for (const auto& header : foreign) {
        EXPECT_EQ(http_request(port(), "POST", "/api/invoke", R"({"cmd":"web_info"})", {header}).status, 403) << header;
        EXPECT_EQ(http_get(port(), "/api/state", {header}).status, 403) << header;
        EXPECT_EQ(http_get(port(), "/api/logs", {header}).status, 403) << header;
        // Browsers do not apply their same-origin rule to WebSocket connections, so the server
        // itself has to refuse the handshake by its Origin header.
        WsClient ws(port(), {header});
        EXPECT_FALSE(ws.open()) << header;
        EXPECT_TRUE(ws.handshake().starts_with("HTTP/1.1 403")) << ws.handshake();
    }
    // The server's own origin is accepted on the same routes, so the refusals above come from the
    // header's value and not from its presence.
    EXPECT_EQ(http_request(port(), "POST", "/api/invoke", R"({"cmd":"web_info"})", {origin()}).status, 200);
    EXPECT_EQ(http_get(port(), "/api/state", {origin()}).status, 200);
    WsClient same(port(), {origin()});
    EXPECT_TRUE(same.open());
}

TEST_F(WebApiE2eTest, WebSocketHandshakeRefusals) {
    struct Case {
        std::vector<std::string> headers;
        std::string body;
    };
    // Each entry gets one check further than the one before: Connection, Upgrade, key, version.
    // The first fault found is the one reported, so the third entry names the missing key although
    // its version is missing too. Upgrade is found within a list of tokens, and the case of the
    // header values does not matter.
    const Case cases[] = {
        {{}, "Connection header did not include 'upgrade'"},
        {{"Connection: keep-alive, Upgrade", "Upgrade: h2c"}, "`Upgrade` header did not include 'websocket'"},
        {{"Connection: upgrade", "Upgrade: WebSocket"}, "`Sec-WebSocket-Key` header missing"},
        {{"Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
          "Sec-WebSocket-Version: 8"},
         "`Sec-WebSocket-Version` header did not include '13'"},
    };
    for (const auto& c : cases) {
        const auto reply = http_get(port(), "/ws", c.headers);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_F(WebApiE2eTest, WebSocketStartsWithTheSnapshotAndIgnoresWhatTheBrowserSends) {
    WsClient ws(port());
    ASSERT_TRUE(ws.open()) << ws.handshake();
    // The accept value is a hash of the key the client sent, so this constant holds only as long
    // as WsClient sends the same fixed key.
    EXPECT_NE(ws.handshake().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    const auto first = ws.next_text();
    ASSERT_TRUE(first);
    const auto snapshot = json::parse(*first);
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_EQ(snapshot["mode"], "web");
    EXPECT_EQ(snapshot["version"], VYR_VERSION);
    EXPECT_EQ(snapshot["connections"], json::array());
    EXPECT_TRUE(snapshot["events"].is_array());
    // A command that /api/invoke would answer. Here it must bring no text within 300 ms, and the
    // connection must still take a close frame afterwards.
    EXPECT_TRUE(ws.send_text(R"({"cmd":"web_info"})"));
    EXPECT_FALSE(ws.next_text(300)) << "the stream answers nothing";
    EXPECT_TRUE(ws.send_close());
}

TEST_F(WebApiE2eTest, ABrowsersCloseIsAnsweredWithItsCodeBeforeTheConnectionEnds) {
    struct Case {
        const char* what;
        std::string close;
        std::string answer;
    };
    // A close frame starts with its code as two bytes, high byte first: 03 E9 is 1001, 03 EA is
    // 1002 and 03 ED is 1005. The code 1001 comes back without the reason text, and a close
    // without a code gets an empty answer. 1005 must not be sent in a frame, so it is answered
    // with 1002, a protocol error.
    const Case cases[] = {
        {"going away", std::string("\x03\xE9", 2) + "tab closed", std::string("\x03\xE9", 2)},
        {"no code", "", ""},
        {"a code only reported locally", std::string("\x03\xED", 2), std::string("\x03\xEA", 2)},
    };
    for (const auto& c : cases) {
        WsClient ws(port());
        ASSERT_TRUE(ws.open()) << ws.handshake();
        ASSERT_TRUE(ws.next_text()) << c.what << ": the snapshot";
        ASSERT_TRUE(ws.send_close(c.close)) << c.what;
        std::optional<std::pair<int, std::string>> frame;
        // Frames already on their way may arrive before the answer, so they are skipped up to the
        // close frame, opcode 8. If the connection ends first, frame is empty and the assertion
        // below fails.
        while ((frame = ws.next_frame()) && frame->first != 0x8) {
        }
        ASSERT_TRUE(frame) << c.what << ": the close was not answered";
        EXPECT_EQ(frame->second, c.answer) << c.what;
        const auto answered = std::chrono::steady_clock::now();
        // next_frame gives nothing both when the connection ends and when its 5 s run out. The 2 s
        // bound on the next line tells the two apart.
        EXPECT_FALSE(ws.next_frame(5000)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::seconds(2)) << c.what << ": left open";
    }
}

}  // namespace
}  // namespace vyr::test
