#include "files/daily_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "text/packet_text.h"
#include "files/data_dir.h"
#include "files/file_write.h"
#include "files/log_fd.h"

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

// One write() per entry with O_APPEND, so entries of concurrent writers
// never interleave inside a line.
int open_log_for_append(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

bool write_log_entry(int fd, std::string_view entry) {
    if (entry.empty()) return true;
    ssize_t n = 0;
    do {
        n = file_write(fd, entry.data(), entry.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(entry.size())) return true;
    if (n > 0) {
        // With O_APPEND the offset is now the end of the part just written.
        // It is cut off only while it is still the end of the file: an
        // entry another writer appended since is not ours to take away.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        if (end >= n && ::fstat(fd, &st) == 0 && st.st_size == end && ::ftruncate(fd, end - n) != 0) {
            // Nothing more to try: the entry counts as lost either way.
        }
    }
    return false;
}

namespace {

std::atomic<std::uint64_t> lost_entries{0};

// Opens, writes and closes; true when the entry is all in the file.
bool write_entry_to(std::string_view category, std::string_view text, LogTime at) {
    const int fd = open_log_for_append(log_file_path(category, at));
    if (fd < 0) return false;
    const bool written = write_log_entry(fd, text);
    ::close(fd);
    return written;
}

}  // namespace

void note_log_entry_lost() { lost_entries.fetch_add(1, std::memory_order_relaxed); }

void report_lost_log_entries() {
    if (lost_entries.load(std::memory_order_relaxed) == 0) return;
    const auto lost = lost_entries.exchange(0);
    if (lost == 0) return;
    const auto at = log_clock_now();
    const std::string line = "[" + local_time_millis(at) + "] log: " +
                             (lost == 1 ? std::string("1 entry") : std::to_string(lost) + " entries") +
                             " could not be written\n";
    // Not counted itself: the lost ones wait for the next entry that works.
    if (!write_entry_to("raw", line, at)) lost_entries.fetch_add(lost);
}

namespace testing_only {
void set_log_clock(LogTime (*clock)()) { log_clock.store(clock); }
void forget_lost_log_entries() { lost_entries.store(0); }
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

std::string log_day_text(LogTime at) { return local_time_text("%y%m%d", at); }

std::filesystem::path log_file_path(std::string_view category, LogTime at) {
    // Not value_or: the temporary folder is looked up (a stat) only when needed.
    const auto fixed = fixed_log_dir();
    const auto folder = fixed ? *fixed : std::filesystem::temp_directory_path();
    std::string name = log_day_text(at);
    name += '_';
    name += category;
    name += ".log";
    return folder / name;
}

std::filesystem::path log_file_path(std::string_view category) { return log_file_path(category, log_clock_now()); }

void append_log_line(std::string_view category, std::string_view line, LogTime at) {
    std::string entry(line);
    entry += '\n';
    append_log_text(category, entry, at);
}

void append_log_line(std::string_view category, std::string_view line) {
    append_log_line(category, line, log_clock_now());
}

void log_raw(std::string_view text) {
    const auto at = log_clock_now();
    std::string line = "[" + local_time_millis(at) + "] ";
    line += text;
    append_log_line("raw", line, at);
}

void append_raw_bytes_entry(std::string& out, std::span<const std::uint8_t> bytes, std::string_view label,
                            std::string_view time_text) {
    out.reserve(out.size() + bytes.size() * 4 + label.size() + 40);
    out += '[';
    out += time_text;
    out += "] ";
    out += label;
    out += "  ";
    append_hex_dump(out, bytes);
    out += '\n';
    out.append(9 + label.size() + 2, ' ');
    out += '|';
    const auto start = out.size();
    out.resize(start + bytes.size());
    char* at = out.data() + start;
    for (auto b : bytes) *at++ = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    out += "|\n";
}

void append_log_text(std::string_view category, std::string_view text, LogTime at) {
    if (!write_entry_to(category, text, at)) {
        note_log_entry_lost();
        return;
    }
    report_lost_log_entries();
}

void log_raw_bytes(std::span<const std::uint8_t> bytes, std::string_view label) {
    const auto at = log_clock_now();
    std::string entry;
    append_raw_bytes_entry(entry, bytes, label, local_time_millis(at));
    append_log_text("raw", entry, at);
}

}  // namespace vyr
