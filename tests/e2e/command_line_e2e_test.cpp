// The built program's command line: output and exit status as the operator
// sees them.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "e2e/web_process.h"
#include "support/await_on.h"
#include "embedded/version.h"
#include "entry/command_line.h"
#include "support/planted_file.h"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

// Taken from the program's own constant, so rewording the usage needs no edit here; the cases
// below check its stream and what surrounds it.
const std::string usage(vyr::usage_text);

// Arguments are judged from left to right and the first decisive one wins: "-h" gives help with
// status 0 although "--bogus" follows, while "--bad" gives status 2 although "--help" follows.
// Help goes to standard output alone, errors to standard error alone.
TEST(CommandLineE2eTest, ExitStatusAndOutputForEachKindOfCommandLine) {
    // One data home serves all the cases, so the single check after the loop covers each of them.
    TempDir home;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--web", "-h", "--bogus"}, 0, usage, ""},
        {{"--bad", "--help"}, 2, "", "Unknown option: --bad\n\n" + usage + "\n"},
        {{"--web", "--port", "0"}, 2, "", "--port needs a number between 1 and 65535\n\n" + usage + "\n"},
        {{"--web", "--bind="}, 2, "", "--bind needs an address, e.g. 0.0.0.0 or 127.0.0.1\n\n" + usage + "\n"},
        {{"9000", "--web"}, 2, "", "Unknown option: 9000\n\n" + usage + "\n"},
        // Without a display the desktop window cannot open; nothing is started.
        {{}, 1, "", "error while running Vyr Packet Desktop: cannot open the display\n"},
    };
    for (const auto& c : cases) {
        // Both display variables are emptied so that the last case also fails to open a window
        // when the tests run inside a desktop session.
        ProgramRun run(c.args, {"XDG_DATA_HOME=" + home.path().string(), "DISPLAY=", "WAYLAND_DISPLAY="});
        ASSERT_TRUE(run.started()) << "VYR_EXE=" << program_path();
        EXPECT_EQ(run.wait_exit(), c.status) << c.err;
        EXPECT_EQ(run.out(), c.out);
        EXPECT_EQ(run.err(), c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / "VyrDesktop")) << "no mode may start on a bad command line";
}

// The start lines, the client file and the first log lines all come before the attempt to listen,
// so they are there although the run ends with status 1. The first server must live until the
// second has exited, or the port would be free.
TEST(CommandLineE2eTest, PortInUseFailsWithStatus1AfterTheStartLines) {
    WebServer first;
    ASSERT_TRUE(first.ready());
    TempDir home;
    const std::string address = "127.0.0.1:" + std::to_string(first.port());
    // After "--web" a bare number is taken as the port; the table above shows that "9000" ahead of
    // it is an unknown option.
    ProgramRun second({"--web", "--bind", "127.0.0.1", std::to_string(first.port())},
                      {"XDG_DATA_HOME=" + home.path().string()});
    EXPECT_EQ(second.wait_exit(), 1);
    const auto data = home.path() / "VyrDesktop";
    // The three escaped bytes are a dash in UTF-8; the space after them ends the last hex escape.
    EXPECT_EQ(second.out(), "Vyr Packet Desktop \xE2\x80\x94 web client\n  http://" + address + "/\n  serving " +
                                data.string() + " (Ctrl-C to stop)\n");
    EXPECT_EQ(second.err(), "Vyr Packet Desktop web mode failed: Cannot listen on " + address +
                                ": Address already in use\n");
    EXPECT_EQ(read_file(data / "web-client.txt"), "http://" + address + "/\n");
    // What was logged before the failure is written before the program ends.
    EXPECT_EQ(day_logs(data, "raw"),
              "=== Vyr Packet Desktop v" VYR_VERSION " started (headless web mode) ===\nweb client: http://" + address + "/\n");
}

TEST(CommandLineE2eTest, UnwritableLogFolderFailsWithStatus1) {
    TempDir home;
    // A plain file in the folder's place makes creating anything below it fail even for root,
    // which permission bits would not.
    write_file(home.path() / "VyrDesktop", "a file where the data folder should be");
    ProgramRun run({"--web", "--bind", "127.0.0.1", "--port", std::to_string(free_loopback_port())},
                   {"XDG_DATA_HOME=" + home.path().string()});
    EXPECT_EQ(run.wait_exit(), 1);
    // The log folder is made before the start lines are printed, so nothing reaches standard
    // output.
    EXPECT_EQ(run.out(), "");
    // Only the beginning is compared; the system's reason after the last colon is left open.
    EXPECT_TRUE(run.err().starts_with("Vyr Packet Desktop web mode failed: Cannot create log folder " +
                                      (home.path() / "VyrDesktop" / "logs").string() + ": "))
        << run.err();
}

TEST(CommandLineE2eTest, StartLinesBannersAndClientFile) {
    WebServer server;
    ASSERT_TRUE(server.ready());
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    // The second banner and the "serving on" log line appear only once the server listens; the
    // port-in-use run above has neither.
    EXPECT_EQ(server.run().out(),
              "Vyr Packet Desktop \xE2\x80\x94 web client\n  http://" + address + "/\n  serving " +
                  server.data_dir().string() + " (Ctrl-C to stop)\nVyr Packet Desktop web client: http://" + address +
                  "/\n  (Ctrl-C stops the server; the desktop app is unaffected.)\n");
    EXPECT_EQ(read_file(server.data_dir() / "web-client.txt"), "http://" + address + "/\n");
    const std::string expected = "=== Vyr Packet Desktop v" VYR_VERSION " started (headless web mode) ===\nweb client: http://" +
                                 address + "/\n=== web client serving on " + address + " ===\n";
    // The log may reach the disk after the server is ready, so it is polled; the comparison after
    // it prints the difference if the wait ran out.
    EXPECT_TRUE(wait_until([&] { return day_logs(server.data_dir(), "raw") == expected; }));
    EXPECT_EQ(day_logs(server.data_dir(), "raw"), expected);
}

// Whatever holds the client file's name (a FIFO nobody reads, a link to
// one, a folder) the server starts, and the name then holds the address.
TEST(CommandLineE2eTest, SomethingPlantedAtTheClientFilesNameHoldsNoStart) {
    for (const auto kind : kEveryPlanted) {
        SCOPED_TRACE(planted_name(kind));
        WebServer server({}, {}, [&](const std::filesystem::path& data) { plant(kind, data / "web-client.txt"); });
        ASSERT_TRUE(server.ready()) << server.run().err();
        const auto file = server.data_dir() / "web-client.txt";
        // symlink_status does not follow links, so a link left in place fails here even if it led
        // to a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(read_file(file), "http://127.0.0.1:" + std::to_string(server.port()) + "/\n");
        // A clean stop within ten seconds shows that what was planted holds up neither the start
        // nor the end.
        ASSERT_EQ(::kill(server.run().pid(), SIGTERM), 0);
        EXPECT_EQ(server.run().wait_exit(10s), 0) << server.run().err();
    }
}

TEST(CommandLineE2eTest, WithoutXdgDataHomeOrHomeTheDataFolderIsTheCurrentFolder) {
    TempDir cwd;
    const auto port = std::to_string(free_loopback_port());
    // Empty variables count as unset here, and the last argument makes the temporary folder the
    // working directory.
    ProgramRun run({"--web", "--bind", "127.0.0.1", "--port", port}, {"XDG_DATA_HOME=", "HOME="}, cwd.path());
    // This run keeps serving, so the test waits for the second banner instead of an exit; the
    // client file is written by then.
    ASSERT_TRUE(run.wait_for_output("(Ctrl-C stops the server")) << run.err();
    EXPECT_TRUE(run.out().starts_with("Vyr Packet Desktop \xE2\x80\x94 web client\n  http://127.0.0.1:" + port +
                                      "/\n  serving . (Ctrl-C to stop)\n"))
        << run.out();
    // The files lie directly in the current folder, with no "VyrDesktop" level between.
    EXPECT_EQ(read_file(cwd.path() / "web-client.txt"), "http://127.0.0.1:" + port + "/\n");
    EXPECT_TRUE(std::filesystem::is_directory(cwd.path() / "logs"));
}

TEST(CommandLineE2eTest, IdleWebProcessStaysUnder30MegabytesResident) {
    WebServer server;
    ASSERT_TRUE(server.ready());
    const long rss_kb = proc_status_kib(server.run().pid(), "VmRSS");
    // A failed reading that gave zero or less would otherwise pass the upper limit.
    ASSERT_GT(rss_kb, 0);
    // Both sides are in KiB: 30 * 1024 is 30720.
    EXPECT_LT(rss_kb, 30 * 1024);
}

}  // namespace
}  // namespace vyr::test
