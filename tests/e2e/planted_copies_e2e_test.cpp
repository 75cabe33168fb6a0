// The built program with something other than a file (a FIFO, a folder, a
// symbolic link to a FIFO) at the name of a data file's copy and the main
// file missing or broken: the command that reads the files answers within a
// second, the log tells which file was skipped, and SIGTERM still ends the
// program with status 0. A copy opened the ordinary way held the command,
// and with it the stop, for good.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "files/settings.h"
#include "support/fake_kiss_tnc.h"
#include "support/planted_file.h"

namespace vyr::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What is in the data folder before the program starts.
struct Row {
    const char* command;
    bool board_on;                // settings.json holds a board
    const char* broken;           // a main file written broken, or none
    const char* planted_at;       // the copy something else holds the name of
    const char* log;              // the log that tells it
};

std::string settings_text(bool board_on) {
    auto s = default_settings();
    s.callsign = "QQ0AAA";
    s.messageBoardEnabled = board_on;
    s.messageBoardCallsign = board_on ? "QQ0BBS" : "";
    return settings_to_json(s).dump(2);
}

void run_row(const Row& row) {
    for (const auto kind : kEveryPlanted) {
        SCOPED_TRACE(std::string(row.command) + ", " + row.planted_at + ": " + planted_name(kind));
        FakeKissTnc tnc;
        WebServer server({}, {}, [&](const std::filesystem::path& data) {
            if (row.board_on) write_file(data / "settings.json", settings_text(true));
            if (row.broken) write_file(data / row.broken, "{broken");
            plant(kind, data / row.planted_at);
        });
        ASSERT_TRUE(server.ready()) << server.run().err();

        json args = json::object();
        if (std::string(row.command) == "kiss_connect")
            args = {{"id", "c1"}, {"label", ""}, {"host", "127.0.0.1"}, {"port", tnc.port()},
                    {"callsign", "QQ0AAA"}, {"ssid", 0}};
        const auto asked = std::chrono::steady_clock::now();
        const auto reply = invoke(server.port(), json{{"cmd", row.command}, {"args", args}}.dump(), 5000);
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(reply.status, 200) << "no answer: the command waited on what was planted";
        EXPECT_LT(took, 1s);
        const auto answer = json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(answer.is_object() && answer["ok"] == true) << reply.body;

        ASSERT_EQ(::kill(server.run().pid(), SIGTERM), 0);
        EXPECT_EQ(server.run().wait_exit(10s), 0) << server.run().err();
        const auto log = day_logs(server.data_dir(), row.log);
        EXPECT_NE(log.find(std::string(row.planted_at) + " not read: it is " + planted_found(kind) +
                           ", not a regular file\n"),
                  std::string::npos)
            << log;
    }
}

TEST(PlantedCopiesE2eTest, LoadSettingsWithTheMainFileBroken) {
    for (const char* copy : {"settings.json.tmp", "settings.json.bak"})
        run_row({"load_settings", false, "settings.json", copy, "settings"});
}

TEST(PlantedCopiesE2eTest, KissConnectWithTheBoardOnAndNoBoardFilesYet) {
    for (const char* copy : {"pbbs_data.json.tmp", "pbbs_heard.json.tmp"})
        run_row({"kiss_connect", true, nullptr, copy, "raw"});
}

TEST(PlantedCopiesE2eTest, BoardConsoleOpenWithTheBoardFileBroken) {
    for (const char* copy : {"pbbs_data.json.tmp", "pbbs_data.json.bak"})
        run_row({"pbbs_admin_open", true, "pbbs_data.json", copy, "raw"});
}

}  // namespace
}  // namespace vyr::test
