#pragma once
// Daily log files "{yymmdd}_{category}.log" in the log folder. Fire and
// forget: every entry opens, appends and closes its file, and every failure
// is ignored, so any thread may log at any time without a lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vyr {

// The moment of one entry. Each entry reads the clock once and takes both
// its time text and its file's date from that one reading, so an entry
// stamped 23:59:59.9 never lands in the next day's file.
using LogTime = std::chrono::system_clock::time_point;
LogTime log_clock_now();

// Today's file of a category (or the file of the day of `at`); the
// temporary folder while the log folder is unset.
std::filesystem::path log_file_path(std::string_view category);
std::filesystem::path log_file_path(std::string_view category, LogTime at);
// One entry: the line and an LF, written with one append.
void append_log_line(std::string_view category, std::string_view line);
void append_log_line(std::string_view category, std::string_view line, LogTime at);
// "[HH:MM:SS.mmm] text" to the "raw" log.
void log_raw(std::string_view text);
// Two-line hex and printable dump of a received byte block to the "raw" log.
void log_raw_bytes(std::span<const std::uint8_t> bytes, std::string_view label);
// Appends that dump's text (both lines, each ending in LF) stamped with
// `time_text` to `out`, for a caller that writes several entries with one
// append_log_text.
void append_raw_bytes_entry(std::string& out, std::span<const std::uint8_t> bytes, std::string_view label,
                            std::string_view time_text);
// Appends text that already consists of whole lines, in one write, to the
// file of the day of `at` (the time its lines are stamped with).
void append_log_text(std::string_view category, std::string_view text, LogTime at);

// Local-time texts used by the log lines; exposed for the callers that
// stamp their own lines.
std::string local_time_millis(LogTime at);                 // "%H:%M:%S.mmm"
std::string log_day_text(LogTime at);                      // "%y%m%d", the day in a log's name
std::string local_time_text(const char* format);           // strftime of now
std::string local_time_text(const char* format, LogTime at);

namespace testing_only {
// Replaces the clock that log entries read; nullptr restores the system clock.
void set_log_clock(LogTime (*clock)());
}  // namespace testing_only

}  // namespace vyr
