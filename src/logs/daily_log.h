#pragma once
// Daily log files "{yymmdd}_{category}.log" in the log folder. Fire and
// forget: every entry opens, appends and closes its file, and every failure
// is ignored, so any thread may log at any time without a lock.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vyr {

// Today's file of a category; the temporary folder while the log folder is unset.
std::filesystem::path log_file_path(std::string_view category);
// One entry: the line and an LF, written with one append.
void append_log_line(std::string_view category, std::string_view line);
// "[HH:MM:SS.mmm] text" to the "raw" log.
void log_raw(std::string_view text);
// Two-line hex and printable dump of a received byte block to the "raw" log.
void log_raw_bytes(std::span<const std::uint8_t> bytes, std::string_view label);
// Appends that dump's text (both lines, each ending in LF) stamped with
// `time_text` to `out`, for a caller that writes several entries with one
// append_log_text.
void append_raw_bytes_entry(std::string& out, std::span<const std::uint8_t> bytes, std::string_view label,
                            std::string_view time_text);
// Appends text that already consists of whole lines, in one write.
void append_log_text(std::string_view category, std::string_view text);

// Local-time texts used by the log lines; exposed for the callers that
// stamp their own lines.
std::string local_time_millis();                 // "%H:%M:%S.mmm"
std::string local_time_text(const char* format);  // strftime of now

}  // namespace vyr
