// The one read of the data files: a regular file is read whole, whatever
// else holds the name is refused at once and said what it is, and a link
// is followed to what it leads to.
#include "files/regular_file.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>

#include "support/planted_file.h"
#include "support/temp_dir.h"

namespace vyr {
namespace {

using test::write_file;

// A socket bound at `path`, for as long as the descriptor lives.
int bound_socket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most one byte less than its size is copied, so the path
    // always ends in a zero byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

TEST(ReadRegularFile, ReadsARegularFileAndRefusesAtOnceWhatElseHoldsTheName) {
    // Each case makes one thing at a path and states the full result of reading it. Missing bytes
    // differ from empty ones: an empty file reads as "" without error. A missing file is an error
    // but does not set not_a_file, which is kept for names held by something else.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::optional<std::string> bytes;
        std::string error;
        bool not_a_file;
    };
    // The explicit length keeps the zero byte in the middle, so a read that stopped there would be
    // noticed.
    const std::string content("a\0b", 3);
    // Set by the socket case through its reference capture and closed after the loop; -1 means
    // that no socket was made.
    int socket_fd = -1;
    const Case cases[] = {
        {"a regular file", [&](const auto& p) { write_file(p, content); }, content, "", false},
        {"an empty file", [](const auto& p) { write_file(p, ""); }, "", "", false},
        {"a symbolic link to a regular file (a settings file kept elsewhere)",
         [&](const auto& p) {
             write_file(p.string() + ".elsewhere", content);
             std::filesystem::create_symlink(p.string() + ".elsewhere", p);
         },
         content, "", false},
        {"nothing", [](const auto&) {}, std::nullopt, std::generic_category().message(ENOENT), false},
        {"a symbolic link to nothing", [](const auto& p) { std::filesystem::create_symlink(p.string() + ".gone", p); },
         std::nullopt, std::generic_category().message(ENOENT), false},
        {"a FIFO", [](const auto& p) { test::plant(test::Planted::Fifo, p); }, std::nullopt,
         "it is a FIFO, not a regular file", true},
        {"a symbolic link to a FIFO", [](const auto& p) { test::plant(test::Planted::LinkToFifo, p); }, std::nullopt,
         "it is a FIFO, not a regular file", true},
        {"a folder", [](const auto& p) { test::plant(test::Planted::Folder, p); }, std::nullopt,
         "it is a folder, not a regular file", true},
        {"a device (linked in)", [](const auto& p) { std::filesystem::create_symlink("/dev/null", p); }, std::nullopt,
         "it is a device, not a regular file", true},
        {"a socket", [&](const auto& p) { socket_fd = bound_socket(p); }, std::nullopt,
         "it is a socket, not a regular file", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto path = dir / ("f" + std::to_string(++n));
        c.make(path);
        FileBytes read;
        // A plain open of a FIFO without a writer would wait, so the read has to end within a
        // second.
        ASSERT_TRUE(test::ends_within(std::chrono::seconds(1), dir.path(), [&] { read = read_regular_file(path); }));
        EXPECT_EQ(read.bytes, c.bytes);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.not_a_file, c.not_a_file);
        if (c.not_a_file) {
            // The line carries the name passed in, not the path that was read, followed by the
            // error text unchanged.
            EXPECT_EQ(not_read_line("settings.json.tmp", read), "settings.json.tmp not read: " + c.error);
        }
    }
    if (socket_fd >= 0) ::close(socket_fd);
}

}  // namespace
}  // namespace vyr
