#pragma once
// Daily log files "{yymmdd}_{category}.log" in the log folder. Fire and
// forget: an entry is made on the caller's thread (its text, its time and
// its file's name) and handed to the log writer (files/log_writer.h), which
// alone opens and writes the files; no caller ever waits for the disk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "files/log_clock.h"

namespace vyr {

// Today's file of a category (or the file of the day of `at`); the
// temporary folder while the log folder is unset.
std::filesystem::path log_file_path(std::string_view category);
std::filesystem::path log_file_path(std::string_view category, LogTime at);
// One entry: the text and an LF. The text may hold several lines (the
// page's lines come joined by LF); every other control in it is escaped
// (text/log_text.h).
void append_log_line(std::string_view category, std::string_view line);
void append_log_line(std::string_view category, std::string_view line, LogTime at);
// "[HH:MM:SS.mmm] text" to the "raw" log: one line, whatever the text holds
// (a line end in it is escaped like any control).
void log_raw(std::string_view text);
// Two-line hex and printable dump of a received byte block to the "raw" log.
void log_raw_bytes(std::span<const std::uint8_t> bytes, std::string_view label);

// Gathers the entries its thread makes while it lives, one piece per file,
// and hands them to the writer when it ends, so they reach each file in one
// write and in the order they were made. It is the receive loops' own: the
// writer takes its pieces even when its queue is full, since such a loop
// reads nothing more until log_queue_full() clears (files/log_writer.h).
// A receive loop keeps one per read:
// each frame's dump, then the lines its handling wrote, then the next
// frame's dump, all in one write. One made while another lives on the same
// thread adds nothing: the outer one gathers. It must not live across a
// suspension (co_await), where another task's entries would join it.
class LogBatch {
public:
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

private:
    bool gathering_;
};

}  // namespace vyr
