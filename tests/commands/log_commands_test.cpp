/*
 * Checks what the log commands write to the daily log files and how a failed folder opener is
 * reported. The append tests compare whole files; the opener tests run small programs in place of
 * a file manager and compare the error text.
 */
#include "commands/log_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/daily_log.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

using test::read_file;

class LogCommandsTest : public test::DataFolderTest {};

TEST_F(LogCommandsTest, AppendLogWritesOnlyTheFiveKinds) {
    EXPECT_TRUE(append_log("connected", "a"));
    EXPECT_TRUE(append_log("connected", ""));
    EXPECT_TRUE(append_log("connected", "two\nlines"));
    // Each call adds one line end of its own, so the empty text leaves an empty line and
    // "two\nlines" takes up two.
    EXPECT_EQ(test::read_log(log_file_path("connected")), "a\n\ntwo\nlines\n");
    for (const char* kind : {"raw", "admin", "unproto", "settings"}) EXPECT_TRUE(append_log(kind, "x")) << kind;
    // Kinds must match exactly: neither case nor a trailing blank is forgiven.
    for (const char* kind : {"Raw", "raw ", "", "web"}) {
        const auto result = append_log(kind, "x");
        ASSERT_FALSE(result) << kind;
        EXPECT_EQ(result.error(), "Unknown log kind");
    }
    EXPECT_FALSE(std::filesystem::exists(log_file_path("web")));
}

// The page's captured lines carry text from the air: the line ends it
// joins and indents stay, every other control reaches the file escaped.
TEST_F(LogCommandsTest, AppendLogKeepsLineEndsAndEscapesEveryOtherControl) {
    const std::string received = "hi\x1b[2K\x1b]0;title\x07 \v\f\r\x7f \u0085\u2028\u2029";
    const std::string escaped = "hi\\x1b[2K\\x1b]0;title\\x07 \\x0b\\x0c\\x0d\\x7f \\u0085\\u2028\\u2029";
    for (const char* kind : {"unproto", "connected"}) {
        EXPECT_TRUE(append_log(kind, "[t] RX: " + received + "\n  " + received + "\n[t] next"));
        EXPECT_EQ(test::read_log(log_file_path(kind)), "[t] RX: " + escaped + "\n  " + escaped + "\n[t] next\n")
            << kind;
    }
}

TEST_F(LogCommandsTest, OpenLogDirReportsTheLauncherFailure) {
    EXPECT_TRUE(open_log_dir_with("true"));
    EXPECT_EQ(open_log_dir_with("false").error(),
              "Cannot open log folder: command 'false' did not execute successfully; exit status: 1");
    const auto script = dir.path() / "opener";
    // Echoes its argument with blanks around it: the report must trim the output, and $1 must be
    // the log folder.
    test::write_file(script, "#!/bin/sh\necho \"  cannot open $1  \" >&2\nexit 3\n");
    ::chmod(script.c_str(), 0755);
    EXPECT_EQ(open_log_dir_with(script.c_str()).error(),
              "Cannot open log folder: command '" + script.string() +
                  "' did not execute successfully; exit status: 3\ncommand stderr:\ncannot open " + logs().string());
    EXPECT_EQ(open_log_dir_with("/nonexistent/opener").error(), "Cannot open log folder: IO error");
    // Comes last because the checks above need the folder. Without it even "true", which succeeded
    // before, is an error.
    testing_only::reset_folder_cells();
    EXPECT_EQ(open_log_dir_with("true").error(), "Log dir not initialized");
}

}  // namespace
}  // namespace vyr
