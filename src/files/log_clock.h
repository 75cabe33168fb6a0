#pragma once
// The clock the daily logs read and the local-time texts their entries and
// files are named with, shared by the entries' maker (files/daily_log.h)
// and the writer's own loss lines (files/log_writer.h).
#include <chrono>
#include <string>

namespace vyr {

// The moment of one entry. Each entry reads the clock once and takes both
// its time text and its file's date from that one reading, so an entry
// stamped 23:59:59.9 never lands in the next day's file.
using LogTime = std::chrono::system_clock::time_point;
LogTime log_clock_now();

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
