/*
 * Appends lines to the daily logs of a fixed set of kinds, and opens the log folder by running a
 * launcher as a child process. The child's stderr arrives through a pipe that is read to its end
 * before the child is waited for. Only exit status 0 counts as success; otherwise the status and
 * the stderr text form the error.
 */
#include "commands/log_commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "text/white_space.h"
#include "files/daily_log.h"
#include "files/data_dir.h"
#include "text/utf8.h"

extern char** environ;

namespace vyr {
namespace {

#ifdef __APPLE__
constexpr const char* folder_opener = "open";
#else
// Deliberate: systems without the "open" launcher use the freedesktop one.
constexpr const char* folder_opener = "xdg-open";
#endif

std::string exit_description(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status: " + std::to_string(status);
}

}  // namespace

// The kind is checked first, so an unlisted one is answered with an error and nothing is appended.
CommandResult append_log(std::string_view kind, std::string_view text) {
    static constexpr std::array<std::string_view, 5> kinds = {"raw", "admin", "unproto", "settings", "connected"};
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return CommandResult::error("Unknown log kind");
    append_log_line(kind, text);
    return CommandResult::ok();
}

CommandResult open_log_dir_with(const char* launcher) {
    const auto folder = fixed_log_dir();
    if (!folder) return CommandResult::error("Log dir not initialized");
    const auto io_error = CommandResult::error("Cannot open log folder: IO error");

    int err_pipe[2];
    // Close-on-exec shuts both pipe ends in the launched program; the copy made as descriptor 2
    // below does not inherit the flag and stays open.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return io_error;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const std::string path = folder->string();
    char* argv[] = {const_cast<char*>(launcher), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, launcher, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    // posix_spawnp returns its error number directly, and on failure there is no child to wait
    // for.
    if (spawned != 0) {
        ::close(err_pipe[0]);
        return io_error;
    }
    std::string err_text;
    char buf[4096];
    // End of file comes only once every write end is closed, hence the parent's own close above.
    // Reading before waitpid also keeps a child that fills the pipe from blocking while the parent
    // waits for it.
    for (;;) {
        const auto n = ::read(err_pipe[0], buf, sizeof buf);
        if (n <= 0) break;  // a read error ends the reading
        err_text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return io_error;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return CommandResult::ok();

    std::string reason = "command '" + std::string(launcher) + "' did not execute successfully; " + exit_description(status);
    // Stderr that is not valid UTF-8 is left out whole, and the answer then carries the exit
    // description alone.
    const std::string trimmed(is_valid_utf8(err_text) ? trim(err_text) : std::string_view());
    if (!trimmed.empty()) reason += "\ncommand stderr:\n" + trimmed;
    return CommandResult::error("Cannot open log folder: " + reason);
}

CommandResult open_log_dir() { return open_log_dir_with(folder_opener); }

}  // namespace vyr
