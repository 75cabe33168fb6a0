#pragma once
// What a running process costs, read from /proc: its CPU time and its
// resident memory.
#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace vyr::bench {

// CPU time in nanoseconds summed over the process's threads, from each
// thread's schedstat (the tick-based counters of /proc/PID/stat are too
// coarse for a few frames a second). Threads that ended are not counted,
// which is why the stations measured keep their threads for their life.
inline std::int64_t process_cpu_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    std::int64_t total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long on_cpu = 0;
        if (stat >> on_cpu) total += on_cpu;
    }
    ::closedir(dir);
    return total;
}

// A "kB" line of /proc/PID/status ("VmRSS", "VmHWM") in MiB; -1 when absent.
inline double status_mib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream in(line.substr(field.size() + 1));
        long kib = 0;
        if (in >> kib) return static_cast<double>(kib) / 1024.0;
    }
    return -1;
}

inline double rss_mib(pid_t pid) { return status_mib(pid, "VmRSS"); }

// Starts the process's "VmHWM" afresh from its present resident memory.
inline void reset_peak_rss(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

}  // namespace vyr::bench
