#include "files/daily_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "files/data_dir.h"
#include "files/log_writer.h"
#include "files/settings_watch.h"
#include "text/log_text.h"
#include "text/packet_text.h"

namespace vyr {

namespace {

std::string log_file_name(std::string_view category, LogTime at) {
    std::string name = log_day_text(at);
    name += '_';
    name += category;
    name += ".log";
    return name;
}

// The folder of an entry made now: the fixed log folder (one shared copy per
// value it is fixed to, so an entry copies no path) or, while none is fixed,
// the temporary folder.
std::shared_ptr<const std::filesystem::path> entry_folder() {
    thread_local std::uint64_t known_generation = 0;
    thread_local std::shared_ptr<const std::filesystem::path> known;
    for (;;) {
        const auto generation = log_dir_generation();
        if (generation % 2 == 0)
            return std::make_shared<const std::filesystem::path>(std::filesystem::temp_directory_path());
        if (known && generation == known_generation) return known;
        auto folder = fixed_log_dir();
        // Fixed anew between the two looks (tests only): look again.
        if (!folder || log_dir_generation() != generation) continue;
        known = std::make_shared<const std::filesystem::path>(std::move(*folder));
        known_generation = generation;
        return known;
    }
}

// The entries of this thread's LogBatch, while one lives.
struct Gathered {
    bool active = false;
    std::vector<LogPiece> pieces;
};
thread_local Gathered gathered;

// Makes one entry of `category` at `at`: `write` appends its text (ending in
// LF) to the piece of its file, which goes to the writer now or, while this
// thread gathers, with the other entries of its batch.
template <class Write>
void make_entry(std::string_view category, LogTime at, Write&& write) {
    LogFileName file{entry_folder(), log_file_name(category, at)};
    const bool after_watch_read = folder_watch_read_on_this_thread();
    if (gathered.active) {
        // One piece per file, whatever other files' entries came between:
        // each file's entries keep their order and go out in one write.
        auto& pieces = gathered.pieces;
        auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const LogPiece& p) { return p.file == file; });
        if (piece == pieces.end()) piece = pieces.insert(pieces.end(), {std::move(file), {}, 0, true});
        write(piece->text);
        ++piece->entries;
        piece->after_watch_read = piece->after_watch_read && after_watch_read;
        return;
    }
    LogPiece piece{std::move(file), {}, 1, after_watch_read};
    write(piece.text);
    submit_log_piece(std::move(piece));
}

}  // namespace

std::filesystem::path log_file_path(std::string_view category, LogTime at) {
    // Not value_or: the temporary folder is looked up (a stat) only when needed.
    const auto fixed = fixed_log_dir();
    const auto folder = fixed ? *fixed : std::filesystem::temp_directory_path();
    return folder / log_file_name(category, at);
}

std::filesystem::path log_file_path(std::string_view category) { return log_file_path(category, log_clock_now()); }

void append_log_line(std::string_view category, std::string_view line, LogTime at) {
    make_entry(category, at, [&](std::string& out) {
        append_log_safe(out, line, LogLineEnds::Kept);
        out += '\n';
    });
}

void append_log_line(std::string_view category, std::string_view line) {
    append_log_line(category, line, log_clock_now());
}

void log_raw(std::string_view text) {
    const auto at = log_clock_now();
    make_entry("raw", at, [&](std::string& out) {
        out += '[';
        out += local_time_millis(at);
        out += "] ";
        append_log_safe(out, text, LogLineEnds::Escaped);
        out += '\n';
    });
}

void log_raw_bytes(std::span<const std::uint8_t> bytes, std::string_view label) {
    const auto at = log_clock_now();
    make_entry("raw", at, [&](std::string& out) {
        // "[HH:MM:SS.mmm] label  hex\n", then the printable line,
        // "|text|\n": written in place, this runs for every frame heard.
        const auto time = local_time_millis(at);
        const std::size_t head = 1 + time.size() + 2 + label.size() + 2;
        const std::size_t hex = bytes.empty() ? 0 : bytes.size() * 3 - 1;
        const std::size_t indent = 9 + label.size() + 2;
        const auto start = out.size();
        out.resize(start + head + hex + 1 + indent + 1 + bytes.size() + 2);
        char* to = out.data() + start;
        *to++ = '[';
        to = std::copy(time.begin(), time.end(), to);
        to = std::copy_n("] ", 2, to);
        to = std::copy(label.begin(), label.end(), to);
        to = std::copy_n("  ", 2, to);
        to = write_hex_dump(to, bytes);
        *to++ = '\n';
        to = std::fill_n(to, indent, ' ');
        *to++ = '|';
        for (auto b : bytes) *to++ = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        to = std::copy_n("|\n", 2, to);
    });
}

LogBatch::LogBatch() : gathering_(!gathered.active) { gathered.active = true; }

LogBatch::~LogBatch() {
    if (!gathering_) return;
    gathered.active = false;
    submit_log_pieces(gathered.pieces, LogSource::held_reader);
}

}  // namespace vyr
