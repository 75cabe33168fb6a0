#pragma once
// Starts the built program (env VYR_EXE) with a temporary XDG_DATA_HOME,
// captures its output, and stops it at the end of the test.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vyr::test {

// A "kB" line of /proc/PID/status (VmRSS, VmHWM, ...) in KiB; -1 when absent.
inline long proc_status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == field + ":") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return -1;
}

// The program's daily logs of one category, every day's file in name order,
// as they stand now (the program's log writer appends a moment after the
// entry is made, so a test polls for what it waits for).
inline std::string day_logs(const std::filesystem::path& data_dir, const std::string& category) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir / "logs", ec))
        if (entry.path().filename().string().ends_with("_" + category + ".log")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) text += read_file(file);
    return text;
}

// A launcher (see ProgramRun) that runs the program under `env` with
// `module` preloaded and the variables `settings` ("NAME=value") set. A
// sanitizer build would refuse a library loaded ahead of its runtime.
inline std::vector<std::string> preloading(const std::string& module, const std::vector<std::string>& settings = {}) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> launcher{"env", "LD_PRELOAD=" + module,
                                      "ASAN_OPTIONS=" + std::string(asan ? std::string(asan) + ":" : "") +
                                          "verify_asan_link_order=0"};
    launcher.insert(launcher.end(), settings.begin(), settings.end());
    return launcher;
}

inline std::string program_path() {
    const char* exe = std::getenv("VYR_EXE");
    return exe ? exe : "";
}


class ProgramRun {
public:
    // env entries "NAME=value" replace or add to the test's environment;
    // "NAME=" with nothing after removes the variable. `launcher`: a
    // command (found on PATH) that runs the program, e.g. prlimit and its
    // options.
    ProgramRun(const std::vector<std::string>& args, const std::vector<std::string>& env_changes,
               const std::filesystem::path& cwd = {}, const std::vector<std::string>& launcher = {}) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const std::string exe = std::filesystem::absolute(program_path()).string();
        std::vector<std::string> argv_text = launcher;
        argv_text.push_back(exe);
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& change : env_changes)
                if (change.substr(0, change.find('=')) == name) replaced = true;
            if (!replaced) env_text.push_back(entry);
        }
        for (const auto& change : env_changes)
            if (change.back() != '=') env_text.push_back(change);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned = launcher.empty()
                                ? ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data())
                                : ::posix_spawnp(&pid_, launcher.front().c_str(), &actions, nullptr, argv.data(), envp.data());
        if (spawned != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~ProgramRun() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        ::close(out_fd_);
        ::close(err_fd_);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads standard output until it contains `text`; false after the
    // deadline or when the program ends first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (out_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(out_fd_, out_, static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // Waits for the program to end, collecting all output; the exit status
    // or nothing when it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        bool out_open = true, err_open = true;
        while (out_open || err_open) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
            if (fds[0].revents && out_open) out_open = read_some(out_fd_, out_);
            if (fds[1].revents && err_open) err_open = read_some(err_fd_, err_);
        }
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = exit_status(status);
        }
        return status_;
    }

    // Whether the program has not ended yet; never waits.
    bool running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = exit_status(status);
        return false;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // The status a shell shows: the exit status, or 128 and the signal's number.
    static int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
    static bool read_some(int fd, std::string& into) {
        char buf[4096];
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    static bool pump(int fd, std::string& into, int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        return read_some(fd, into);
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    std::optional<int> status_;
};

// The program in web mode on 127.0.0.1 with a fresh data folder.
class WebServer {
public:
    // `extra`: more arguments for the program;
    // `launcher`: as for ProgramRun;
    // `before_start`: fills the data folder (made for it) before the program starts.
    explicit WebServer(const std::vector<std::string>& extra = {}, const std::vector<std::string>& launcher = {},
                       const std::function<void(const std::filesystem::path& data_dir)>& before_start = {}) {
        if (before_start) {
            std::filesystem::create_directories(data_dir());
            before_start(data_dir());
        }
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = free_loopback_port();
            std::vector<std::string> args{"--web", "--bind", "127.0.0.1", "--port", std::to_string(port_)};
            args.insert(args.end(), extra.begin(), extra.end());
            run_.emplace(std::move(args), std::vector<std::string>{"XDG_DATA_HOME=" + home_.path().string()},
                         std::filesystem::path(), launcher);
            ready_ = run_->wait_for_output("(Ctrl-C stops the server");
        }
    }
    bool ready() const { return ready_; }
    unsigned short port() const { return port_; }
    std::filesystem::path data_dir() const { return home_.path() / "VyrDesktop"; }
    ProgramRun& run() { return *run_; }

private:
    TempDir home_;
    unsigned short port_ = 0;
    std::optional<ProgramRun> run_;
    bool ready_ = false;
};

}  // namespace vyr::test
