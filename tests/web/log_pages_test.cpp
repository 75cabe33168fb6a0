/*
 * Runs the log index page and the serving of single log files against real files on disk. A test
 * puts files into the folder given by logs(), then asks for the index or for one name. The helper
 * log_file turns both outcomes of open_log_file, a refusal or a reader, into one WebResponse, so
 * served files and refusals are compared in the same way. Refusal bodies are compared word for
 * word, often with the system's own error text.
 */
#include "web/log_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/data_folder.h"

namespace vyr {
namespace {

using test::write_file;

class LogPagesTest : public test::DataFolderTest {};

// What the server sends for `name`: the refusal, or the head with the file
// read in small pieces, so the joins between pieces are checked too.
WebResponse log_file(std::string_view name) {
    auto opened = open_log_file(name);
    // get_if gives null when the variant holds a reader, so the std::get below cannot throw.
    if (auto* refusal = std::get_if<WebResponse>(&opened)) return std::move(*refusal);
    auto& file = std::get<LogFileReader>(opened);
    WebResponse answer = LogFileReader::head();
    char piece[3];
    // A positive count is data, 0 is the end and a negative value is an errno with its sign
    // turned. The sign must be tested before the cast to size_t, which would make a negative count
    // huge.
    for (ssize_t n; (n = file.read(piece, sizeof piece)) != 0;) {
        if (n < 0) return LogFileReader::read_refusal(static_cast<int>(-n));
        answer.body.append(piece, static_cast<std::size_t>(n));
    }
    return answer;
}

const std::string head =
    "<!doctype html><meta charset=utf-8><title>Vyr logs</title><style>body{background:#111;color:#ddd;"
    "font:14px ui-monospace,monospace;padding:24px}a{color:#6cf;display:block;padding:3px 0}code{color:#888}"
    "</style><h3>Vyr Packet Desktop \xE2\x80\x94 log files</h3>";

TEST_F(LogPagesTest, EmptyFolder) {
    const auto page = logs_index();
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    // Checks the expected text itself. The count is in bytes, so the dash in the heading counts as
    // three.
    EXPECT_EQ(head.size(), 249u);
    EXPECT_EQ(page.body, head + "<p><code>" + logs().string() + "</code></p><p>No log files yet.</p>");
}

TEST_F(LogPagesTest, ListsLogNamesInDescendingByteOrderAndEscapesThem) {
    for (const char* name : {"raw_251215.log", "raw_251214.log", "admin_251215.log", "notes.txt", "a.LOG"})
        write_file(logs() / name, "x");
    // The index goes by name alone: this directory is listed, while notes.txt and a.LOG are left
    // out because the ending must be exactly ".log".
    std::filesystem::create_directory(logs() / "x.log");
    write_file(logs() / "a<b>&\"c.log", "x");
    const auto page = logs_index().body;
    // "admin" comes before "a<b>" because 'd' (0x64) is above '<' (0x3C). The same name is escaped
    // in two ways: '<' is %3C in the link and &lt; in the visible text.
    EXPECT_EQ(page, head + "<p><code>" + logs().string() + "</code></p>" +
                        "<a href=\"/api/logs/x.log\">x.log</a>"
                        "<a href=\"/api/logs/raw_251215.log\">raw_251215.log</a>"
                        "<a href=\"/api/logs/raw_251214.log\">raw_251214.log</a>"
                        "<a href=\"/api/logs/admin_251215.log\">admin_251215.log</a>"
                        "<a href=\"/api/logs/a%3Cb%3E%26%22c.log\">a&lt;b&gt;&amp;&quot;c.log</a>");
}

TEST_F(LogPagesTest, ServesAListedFileUnchanged) {
    // The length 7 keeps the final NUL, which a plain C string would lose. 0xFF is never valid
    // UTF-8, so any re-encoding on the way would show.
    write_file(logs() / "raw_251215.log", std::string("line\n\xFF\x00", 7));
    const auto file = log_file("raw_251215.log");
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.body, std::string("line\n\xFF\x00", 7));
    EXPECT_EQ(file.content_type, "text/plain; charset=utf-8");
    ASSERT_EQ(file.headers.size(), 1u);
    EXPECT_EQ(file.headers[0], (std::pair<std::string, std::string>{"content-disposition", "inline"}));
    write_file(logs() / ".log", "dot");
    EXPECT_EQ(log_file(".log").body, "dot");
}

TEST_F(LogPagesTest, SizeIsTakenAtOpeningWhileTheDaysLogGrows) {
    write_file(logs() / "raw_251215.log", "first\n");
    auto opened = open_log_file("raw_251215.log");
    ASSERT_TRUE(std::holds_alternative<LogFileReader>(opened));
    // The file is now 13 bytes long, but the reader opened before must still report 6.
    write_file(logs() / "raw_251215.log", "first\nsecond\n");
    EXPECT_EQ(std::get<LogFileReader>(opened).size(), 6u);
    write_file(logs() / "empty.log", "");
    auto empty = open_log_file("empty.log");
    ASSERT_TRUE(std::holds_alternative<LogFileReader>(empty));
    EXPECT_EQ(std::get<LogFileReader>(empty).size(), 0u);
}

TEST_F(LogPagesTest, RefusesUnsafeNamesBeforeLookingAtTheFolder) {
    // With no folder set, a name check made after the folder lookup would answer "Log folder not
    // initialized" instead of "bad name".
    testing_only::reset_folder_cells();
    for (const char* name : {"a/b.log", "a\\b.log", "raw..log", "..", "log", "x.txt", "x.LOG"})
        EXPECT_EQ(log_file(name).body, "bad name") << name;
    // Length 6 is x, the NUL and ".log"; without it the string would end at the NUL and the test
    // would only try "x".
    EXPECT_EQ(log_file(std::string("x\0.log", 6)).body, "bad name");
    EXPECT_EQ(log_file("raw.log").status, 404u);
    EXPECT_EQ(log_file("raw.log").body, "Log folder not initialized");
    EXPECT_EQ(logs_index().body, "Log folder not initialized");
}

TEST_F(LogPagesTest, FolderAndLinkNamedLikeALogAreNotServed) {
    std::filesystem::create_directory(logs() / "x.log");
    const auto folder = log_file("x.log");
    EXPECT_EQ(folder.status, 404u);
    EXPECT_EQ(folder.body, "Is a directory");
    write_file(dir.path() / "outside.txt", "SECRET");
    // The link's name is acceptable and its target exists, so the 404 comes from its being a link.
    std::filesystem::create_symlink(dir.path() / "outside.txt", logs() / "link.log");
    EXPECT_EQ(log_file("link.log").status, 404u);
    EXPECT_EQ(log_file("missing.log").body, "No such file or directory");
}

TEST_F(LogPagesTest, AHardLinkPlantedInTheFolderIsRefusedLikeAMissingFile) {
    // A second name for a file elsewhere on the same disk would otherwise
    // carry its content out through the log pages; both names are refused.
    write_file(dir.path() / "secret.txt", "SECRET");
    std::filesystem::create_hard_link(dir.path() / "secret.txt", logs() / "planted.log");
    write_file(logs() / "own.log", "one name");
    std::filesystem::create_hard_link(logs() / "own.log", logs() / "twin.log");
    // own.log is refused although it was written here first: hard links are equal names of one
    // file, and both now show a link count of 2.
    for (const char* name : {"planted.log", "own.log", "twin.log"}) {
        const auto page = log_file(name);
        EXPECT_EQ(page.status, 404u) << name;
        EXPECT_EQ(page.body, "No such file or directory") << name;
    }
}

TEST_F(LogPagesTest, OnlyRegularFilesAreRead) {
    // A FIFO with no writer used to block the reading thread in open() for
    // good; it is answered at once now.
    ASSERT_EQ(::mkfifo((logs() / "pipe.log").c_str(), 0600), 0);
    const auto fifo = log_file("pipe.log");
    EXPECT_EQ(fifo.status, 404u);
    EXPECT_EQ(fifo.body, "Invalid argument");
    write_file(logs() / "plain.log", "still served");
    EXPECT_EQ(log_file("plain.log").body, "still served");
}

TEST_F(LogPagesTest, UnlistableFolderIs500) {
    std::filesystem::remove_all(logs());
    // The folder is still set but gone from disk, so the listing itself fails and the system's
    // error text is the body.
    const auto page = logs_index();
    EXPECT_EQ(page.status, 500u);
    EXPECT_EQ(page.body, "No such file or directory");
}

}  // namespace
}  // namespace vyr
