#pragma once
// Two real software TNCs (direwolf), A and B, that hear each other over a
// simulated 1200-baud (or faster) channel on loopback: each one's
// transmitted audio is piped by the sound library into vyr_audio_forward,
// which sends it to the other one's UDP audio input. Every listener is held
// on 127.0.0.1 by the preloaded bind shim. Each instance gets its own home
// folder (the sound configuration lives there), fresh ports and fast
// channel timing; its output goes to a log file in the build folder, kept
// after the test.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace vyr::test {

// A port on 127.0.0.1 that was free a moment ago, for a TCP listener or a
// UDP receiver. The TNC takes ports up to 49151 only, below the range the
// system hands out for port 0, so ports are drawn at random from a range
// under it.
inline std::uint16_t free_tnc_port(int type) {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        const int fd = ::socket(AF_INET, type, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;  // the TNC refuses it, and the start fails with its own message
}

struct SoftTnc {
    std::string name;  // "A" or "B"
    std::string mycall;
    std::uint16_t audio_port = 0;  // where it listens for the other's audio
    std::uint16_t kiss_port = 0;
    std::uint16_t agw_port = 0;
    std::filesystem::path home;
    std::filesystem::path log;
    pid_t pid = -1;

    std::string log_text() const { return read_file(log); }
};

// The simulated channel and the link layer of both TNCs.
struct ChannelOptions {
    double loss = 0;          // the chance that each datagram of audio is lost on its way
    unsigned seed = 1;        // seeds which ones (A's sending gets `seed`, B's `seed` + 1)
    std::string link_config;  // direwolf.conf lines for both TNCs' own link layer
    int baud = 1200;          // the modem of both TNCs
    int sample_rate = 44100;  // of their audio; a faster modem needs more samples per bit
};

class DirewolfPair {
public:
    // `test_name` names the log folder under the build folder's interop logs.
    explicit DirewolfPair(const std::string& test_name, ChannelOptions channel = {}) : channel_(std::move(channel)) {
        log_dir_ = std::filesystem::path(VYR_INTEROP_LOG_DIR) / test_name;
        std::error_code ignored;
        std::filesystem::remove_all(log_dir_, ignored);  // no logs of an earlier run left beside this run's
        std::filesystem::create_directories(log_dir_);
        a_.name = "A";
        a_.mycall = "N0TNC-1";
        b_.name = "B";
        b_.mycall = "N0TNC-2";
        // A port taken between our probe and the TNC's bind fails the start;
        // a fresh set of ports is tried then.
        for (int attempt = 1; attempt <= 3 && !ready_; ++attempt) {
            stop();
            ready_ = start_both(attempt);
        }
    }
    ~DirewolfPair() { stop(); }
    DirewolfPair(const DirewolfPair&) = delete;
    DirewolfPair& operator=(const DirewolfPair&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    const SoftTnc& a() const { return a_; }
    const SoftTnc& b() const { return b_; }

    // Waits until the TNC's output holds `text`.
    bool wait_for_log(const SoftTnc& tnc, const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (tnc.log_text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The last lines of both logs, for a failure report.
    std::string report(std::size_t lines = 40) const {
        std::ostringstream out;
        for (const SoftTnc* t : {&a_, &b_}) {
            out << "--- last lines of TNC " << t->name << " (" << t->log.string() << ") ---\n"
                << last_lines(t->log_text(), lines);
        }
        return out.str();
    }

    void stop() {
        for (SoftTnc* t : {&a_, &b_}) stop_one(*t);
    }

private:
    static std::string last_lines(const std::string& text, std::size_t count) {
        std::size_t pos = text.size();
        for (std::size_t n = 0; n <= count && pos > 0; ++n) {
            const auto nl = text.rfind('\n', pos - 1);
            if (nl == std::string::npos) return text;
            pos = nl;
        }
        return text.substr(pos);
    }

    bool start_both(int attempt) {
        for (SoftTnc* t : {&a_, &b_}) {
            t->audio_port = free_tnc_port(SOCK_DGRAM);
            t->kiss_port = free_tnc_port(SOCK_STREAM);
            t->agw_port = free_tnc_port(SOCK_STREAM);
        }
        if (!start_one(a_, b_.audio_port, channel_.seed, attempt) ||
            !start_one(b_, a_.audio_port, channel_.seed + 1, attempt))
            return false;
        for (const SoftTnc* t : {&a_, &b_}) {
            for (const auto& line : {"Ready to accept KISS TCP client application 0 on port " + std::to_string(t->kiss_port),
                                     "Ready to accept AGW client application 0 on port " + std::to_string(t->agw_port)}) {
                if (!wait_for_start(*t, line)) {
                    error_ = "TNC " + t->name + " did not report \"" + line + "\"; its log " + t->log.string() +
                             " ends:\n" + last_lines(t->log_text(), 20);
                    return false;
                }
            }
        }
        return true;
    }

    // Waits for a start-up line; gives up at once when the TNC could not
    // take a port or has ended.
    bool wait_for_start(const SoftTnc& t, const std::string& line) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto log = t.log_text();
            if (log.find(line) != std::string::npos) return true;
            if (log.find("Bind failed") != std::string::npos || log.find("Invalid port") != std::string::npos ||
                ::kill(t.pid, 0) != 0 || std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool start_one(SoftTnc& t, std::uint16_t peer_audio_port, unsigned seed, int attempt) {
        t.home = home_.path() / t.name;
        std::filesystem::create_directories(t.home);
        write_file(t.home / ".asoundrc",
                   "pcm.air {\n"
                   "  type file\n"
                   "  slave { pcm { type null } }\n"
                   "  file \"|exec " + std::string(VYR_AUDIO_FORWARD) + " " + std::to_string(peer_audio_port) +
                       " " + std::to_string(channel_.sample_rate) + " 10 " + std::to_string(channel_.loss) + " " + std::to_string(seed) + "\"\n"
                   "  format raw\n"
                   "}\n");
        // Fast channel access (the defaults wait about 0.4 s before every
        // transmission); no SABME first, so a v2.0 station is connected at once.
        write_file(t.home / "direwolf.conf",
                   "ADEVICE udp:" + std::to_string(t.audio_port) + " air\n"
                   "ARATE " + std::to_string(channel_.sample_rate) + "\nACHANNELS 1\nCHANNEL 0\n"
                   "MYCALL " + t.mycall + "\nMODEM " + std::to_string(channel_.baud) + "\n"
                   "TXDELAY 10\nTXTAIL 3\nSLOTTIME 1\nPERSIST 255\nDWAIT 0\nMAXV22 0\n"
                   "AGWPORT " + std::to_string(t.agw_port) + "\nKISSPORT " + std::to_string(t.kiss_port) + "\n" +
                   channel_.link_config);
        t.log = log_dir_ / (t.name + (attempt > 1 ? "-try" + std::to_string(attempt) : "") + ".log");

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, t.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, t.home.c_str());
        std::vector<std::string> argv_text{"direwolf", "-t", "0", "-T", "%T", "-c", (t.home / "direwolf.conf").string()};
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("HOME=") && !entry.starts_with("LD_PRELOAD=")) env_text.push_back(entry);
        }
        env_text.push_back("HOME=" + t.home.string());
        env_text.push_back(std::string("LD_PRELOAD=") + VYR_LOOPBACK_BIND);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawnp(&t.pid, "direwolf", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            t.pid = -1;
            error_ = "could not start direwolf (is it installed? scripts/install-deps.sh installs it): " +
                     std::string(std::strerror(rc));
            return false;
        }
        return true;
    }

    // Stops the TNC by its process id: a polite stop first, then a kill.
    // Its audio forwarder ends by itself when its input pipe closes.
    static void stop_one(SoftTnc& t) {
        if (t.pid <= 0) return;
        ::kill(t.pid, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (::waitpid(t.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(t.pid, SIGKILL);
                ::waitpid(t.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        t.pid = -1;
    }

    ChannelOptions channel_;
    TempDir home_;
    std::filesystem::path log_dir_;
    SoftTnc a_, b_;
    bool ready_ = false;
    std::string error_;
};

}  // namespace vyr::test
