#pragma once
// The floors the program is measured against, each a process of its own fed
// by a benchmark TNC of its own, so the same frames can go to the program
// and to them in turns: direwolf's kissutil (a plain KISS client that prints
// each frame, its output to a pipe that a thread here reads), and
// bare_reader (one Asio coroutine that reads the TNC and appends each read
// to a file).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/station/probe.h"
#include "bench/station/tnc.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vyr::bench {

// What one round of frames cost a floor.
struct FloorRound {
    double cpu_us_per_frame = 0;
    double frames_per_second = 0;  // from the first send to the last frame's receipt
};

// A process started with its standard input on `stdin_fd` and its standard
// output on `stdout_fd` (each /dev/null when negative), its errors to
// /dev/null; stopped by its id.
class FloorProcess {
public:
    FloorProcess(std::vector<std::string> args, int stdin_fd, int stdout_fd) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdin_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~FloorProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// kissutil connected to a TNC of its own. Its input is a pipe kept open
// (it ends at the end of its input), and its output is read as it comes:
// kissutil stops reading its TNC while its output is not read.
class KissutilFloor {
public:
    static constexpr const char* tool = "/usr/bin/kissutil";
    static bool installed() { return ::access(tool, X_OK) == 0; }

    KissutilFloor() {
        if (!installed() || ::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) return;
        process_.emplace(std::vector<std::string>{tool, "-h", "127.0.0.1", "-p", std::to_string(tnc_.port())}, in_[0],
                         out_[1]);
        ::close(in_[0]);
        ::close(out_[1]);
        in_[0] = out_[1] = -1;
        if (process_->pid() <= 0 || !tnc_.accept_client()) return;
        reader_ = std::thread([this] { read_output(); });
        ready_ = true;
    }
    ~KissutilFloor() {
        process_.reset();  // its output ends with it
        reading_ = false;
        if (reader_.joinable()) reader_.join();
        for (const int fd : {in_[0], in_[1], out_[0], out_[1]})
            if (fd >= 0) ::close(fd);
    }
    KissutilFloor(const KissutilFloor&) = delete;
    KissutilFloor& operator=(const KissutilFloor&) = delete;

    bool ready() const { return ready_; }

    // Frames first .. first+count-1 at `rate`; none when the last one was
    // not printed within 60 s.
    std::optional<FloorRound> paced(std::uint64_t first, std::uint64_t count, double rate) {
        return round(first, count, [&] { tnc_.send_paced(first, count, rate); });
    }
    // The same frames made beforehand and sent as fast as kissutil takes
    // them, timed from the first byte.
    std::optional<FloorRound> burst(std::uint64_t first, std::uint64_t count) {
        const auto stream = BenchTnc::burst_stream(first, count);
        return round(first, count, [&] { tnc_.send_all(stream); });
    }

private:
    template <typename Send>
    std::optional<FloorRound> round(std::uint64_t first, std::uint64_t count, Send send) {
        if (!ready_) return std::nullopt;
        {
            std::lock_guard lock(mutex_);
            awaited_ = seq_marker(first + count - 1);
            seen_ = false;
        }
        const auto pid = process_->pid();
        const auto cpu0 = process_cpu_ns(pid);
        const auto start = Clock::now();
        std::thread sender(send);
        bool seen = false;
        while (!(seen = seen_.load()) && Clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto cpu_ns = static_cast<double>(process_cpu_ns(pid) - cpu0);
        if (!seen) {
            // A send that kissutil no longer reads ends with it.
            process_.reset();
            ready_ = false;
        }
        sender.join();
        if (!seen) return std::nullopt;
        return FloorRound{cpu_ns / static_cast<double>(count) / 1e3, static_cast<double>(count) / seconds};
    }

    // Looks for the awaited frame's marker in what kissutil prints, across
    // the borders of reads.
    void read_output() {
        std::string carry;
        char buf[65536];
        while (reading_) {
            pollfd p{out_[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const auto n = ::read(out_[0], buf, sizeof buf);
            if (n <= 0) break;
            carry.append(buf, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            if (!awaited_.empty() && carry.find(awaited_) != std::string::npos) seen_ = true;
            if (carry.size() > 64) carry.erase(0, carry.size() - 64);
        }
    }

    BenchTnc tnc_;
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::optional<FloorProcess> process_;
    std::thread reader_;
    std::atomic<bool> reading_{true};
    std::atomic<bool> seen_{false};
    std::mutex mutex_;
    std::string awaited_;  // the marker of the frame a round waits for
    bool ready_ = false;
};

// bare_reader connected to a TNC of its own, appending to a file in a
// folder of its own.
class BareReaderFloor {
public:
    BareReaderFloor()
        : process_({VYR_BENCH_BARE_READER, std::to_string(tnc_.port()), (folder_.path() / "frames.raw").string()}, -1,
                   -1) {
        ready_ = process_.pid() > 0 && tnc_.accept_client();
    }

    bool ready() const { return ready_; }

    // Frames at `rate`; CPU only (it prints nothing to wait for), counted
    // until 200 ms after the last send.
    std::optional<FloorRound> paced(std::uint64_t first, std::uint64_t count, double rate) {
        if (!ready_) return std::nullopt;
        const auto cpu0 = process_cpu_ns(process_.pid());
        tnc_.send_paced(first, count, rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return FloorRound{static_cast<double>(process_cpu_ns(process_.pid()) - cpu0) / static_cast<double>(count) / 1e3, 0};
    }

private:
    BenchTnc tnc_;
    test::TempDir folder_;
    FloorProcess process_;
    bool ready_ = false;
};

}  // namespace vyr::bench
