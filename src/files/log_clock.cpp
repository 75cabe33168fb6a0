#include "files/log_clock.h"

#include <atomic>
#include <ctime>

namespace vyr {
namespace {

// The broken-down local time of the last second each thread asked for: a
// busy receive loop stamps many entries within one second, and the time
// zone lookup costs more than the rest of an entry's text.
std::tm local_tm(std::time_t t) {
    thread_local std::time_t last = 0;
    thread_local std::tm last_tm{};
    thread_local bool known = false;
    if (!known || t != last) {
        std::tm tm{};
        localtime_r(&t, &tm);
        last = t;
        last_tm = tm;
        known = true;
    }
    return last_tm;
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[64];
    const auto n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::atomic<LogTime (*)()> log_clock{nullptr};

}  // namespace

namespace testing_only {
void set_log_clock(LogTime (*clock)()) { log_clock.store(clock); }
}  // namespace testing_only

LogTime log_clock_now() {
    const auto clock = log_clock.load(std::memory_order_relaxed);
    return clock ? clock() : std::chrono::system_clock::now();
}

std::string local_time_text(const char* format, LogTime at) {
    return format_tm(local_tm(std::chrono::system_clock::to_time_t(at)), format);
}

std::string local_time_text(const char* format) { return local_time_text(format, log_clock_now()); }

std::string local_time_millis(LogTime at) {
    // Whole seconds rounded down, also before 1970, so the text and the
    // milliseconds agree. The "%H:%M:%S" part is kept per thread for the
    // second it was made for: a busy channel stamps many entries a second.
    const auto secs = std::chrono::floor<std::chrono::seconds>(at);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at - secs).count();
    const auto t = std::chrono::system_clock::to_time_t(secs);
    thread_local std::time_t last = 0;
    thread_local std::string last_text;
    if (last_text.empty() || t != last) {
        last_text = format_tm(local_tm(t), "%H:%M:%S");
        last = t;
    }
    std::string text;
    text.reserve(last_text.size() + 4);
    text += last_text;
    text += '.';
    text += static_cast<char>('0' + millis / 100);
    text += static_cast<char>('0' + millis / 10 % 10);
    text += static_cast<char>('0' + millis % 10);
    return text;
}

std::string log_day_text(LogTime at) {
    // Kept per thread for the second it was made for, like the time text.
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    thread_local std::time_t last = 0;
    thread_local std::string last_text;
    if (last_text.empty() || t != last) {
        last_text = format_tm(local_tm(t), "%y%m%d");
        last = t;
    }
    return last_text;
}

}  // namespace vyr
