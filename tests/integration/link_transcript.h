#pragma once
// A transcript of what a station does on one link, played the same way
// every time: the test plays the far side one step at a time and waits for
// every answer before the next (a marker frame through the receive loop, a
// stepped clock's deadlines handled, a marker written through the link's
// writer), so each step's frames to the TNC, events and log lines are
// known, and in order. Long texts (a listing's frames, their monitor rows)
// are written as their length and a hash, so a transcript stays readable
// while any change in them still shows; a bulk step (thousands of frames)
// is written as counts and one hash per kind.
//
// Each transcript is compared with the one checked in beside this file
// (link_transcripts/NAME.txt), and the one the run made is written to
// link-transcripts/NAME.txt in the folder the test runs in, so a change in
// behaviour shows as a diff of the two.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/shared_store.h"
#include "files/daily_log.h"
#include "station/event_sink.h"
#include "support/temp_dir.h"

namespace vyr::test {

inline std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 14695981039346656037ull) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

inline std::string hex_of(std::uint64_t value) {
    static const char* digits = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 15];
    return out;
}

// Printable ASCII as it is; CR, LF and backslash escaped, other bytes \xHH.
inline std::string escaped(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

inline constexpr std::size_t kShownWhole = 100;

// A text as the transcript shows it: whole when short, else its length and hash.
inline std::string shown(std::string_view text) {
    if (text.size() <= kShownWhole) return escaped(text);
    return "<" + std::to_string(text.size()) + " bytes " + hex_of(fnv1a(text)) + ">";
}

// An event's payload with every long string shown by its length and hash.
inline Json shortened(Json value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() > kShownWhole) return shown(text);
        return value;
    }
    if (value.is_object() || value.is_array())
        for (auto& item : value) item = shortened(std::move(item));
    return value;
}

// An AX.25 frame: its header (addresses, control and PID) in hex, then its
// information field.
inline std::string ax25_shown(std::span<const std::uint8_t> frame) {
    std::size_t header = 0;
    while (header < frame.size() && !(frame[header] & 1)) ++header;
    header = std::min(header + 1, frame.size());
    if (header < frame.size()) {
        const std::uint8_t control = frame[header++];
        const bool pid = (control & 1) == 0 || (control & 0xEF) == 0x03;
        if (pid && header < frame.size()) ++header;
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < header; ++i) {
        out += digits[frame[i] >> 4];
        out += digits[frame[i] & 15];
    }
    const auto info = frame.subspan(header);
    if (!info.empty())
        out += " " + shown(std::string_view(reinterpret_cast<const char*>(info.data()), info.size()));
    return out;
}

class Transcript {
public:
    explicit Transcript(std::string name) : name_(std::move(name)) {}

    // A step; `bulk`: its lines are counted and hashed per kind.
    void step(std::string_view title, bool bulk = false) {
        end_bulk();
        text_ += "\n## " + std::string(title) + "\n";
        bulk_ = bulk;
    }
    void line(std::string_view kind, std::string_view what) {
        if (!bulk_) {
            text_ += std::string(kind) + " " + std::string(what) + "\n";
            return;
        }
        auto& [count, hash] = bulk_lines_[std::string(kind)];
        ++count;
        hash = fnv1a(what, fnv1a("\n", hash));
    }

    // The messages the board keeps, those numbered after `first_new` - 1 in full.
    void board(const std::filesystem::path& folder, std::uint32_t first_new = 0) {
        step("the board keeps");
        const auto store = open_board_store(folder)->lock();
        line("messages", std::to_string(store->messages.size()));
        for (const auto& m : store->messages)
            if (m.id >= first_new)
                line("message", "#" + std::to_string(m.id) + " " + m.st + " " + m.from + ">" + m.to + " " +
                                shown(m.subject) + " | " + shown(m.body));
    }

    // Compares with the checked-in transcript; the run's own is left in the
    // folder the test runs in.
    void expect_as_checked_in() {
        end_bulk();
        const auto checked_in = std::filesystem::path(__FILE__).parent_path() / "link_transcripts" / (name_ + ".txt");
        const auto made = std::filesystem::current_path() / "link-transcripts" / (name_ + ".txt");
        std::filesystem::create_directories(made.parent_path());
        write_file(made, text_);
        ASSERT_TRUE(std::filesystem::exists(checked_in)) << "no transcript checked in; this run's: " << made;
        const std::string expected = read_file(checked_in);
        if (expected == text_) return;
        std::size_t at = 0, line_no = 1;
        while (at < expected.size() && at < text_.size() && expected[at] == text_[at]) line_no += text_[at++] == '\n';
        const auto line_of = [&](const std::string& text) {
            const auto begin = text.rfind('\n', at == 0 ? 0 : at - 1);
            const auto from = begin == std::string::npos ? 0 : begin + 1;
            return text.substr(from, text.find('\n', from) - from);
        };
        ADD_FAILURE() << "the transcript differs from line " << line_no << "\n  checked in: " << line_of(expected)
                      << "\n  this run:   " << line_of(text_) << "\ndiff " << checked_in << " " << made;
    }

private:
    void end_bulk() {
        for (const auto& [kind, seen] : bulk_lines_)
            text_ += kind + " " + std::to_string(seen.first) + " lines, hash " + hex_of(seen.second) + "\n";
        bulk_lines_.clear();
        bulk_ = false;
    }

    std::string name_;
    std::string text_;
    bool bulk_ = false;
    std::map<std::string, std::pair<std::size_t, std::uint64_t>> bulk_lines_;
};

// The texts the recorder's markers carry: what holds one is left out.
inline constexpr std::string_view kSyncMark = "zz-sync-";
inline constexpr std::string_view kWriteMark = "zz-mark-";
inline bool is_marker(std::string_view text) {
    return text.find(kSyncMark) != std::string_view::npos || text.find(kWriteMark) != std::string_view::npos;
}

// The events raised since the last look, markers left out.
class EventsSeen {
public:
    void record(const RecordingSink& sink, Transcript& t) {
        const auto all = sink.events();
        for (; seen_ < all.size(); ++seen_) {
            const auto& e = all[seen_];
            const auto text = shortened(e.payload).dump();
            if (is_marker(e.payload.dump())) continue;
            t.line("event", e.name + " " + text);
        }
    }

private:
    std::size_t seen_ = 0;
};

// The log lines written since the last look, every file of the folder, the
// markers' entries left out. The log clock stands still while a
// transcript is made, so the times are the same in every run.
class LogsSeen {
public:
    explicit LogsSeen(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // `marker`: the text of the last marker the receive loop handled. Its
    // read's entries reach the log writer only once the whole read is
    // handled, which may be after the marker's event: they are waited for.
    void record(Transcript& t, const std::string& marker = {}) {
        EXPECT_TRUE(flush_logs());
        if (!marker.empty() && marker != marker_logged_) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!logged_since(marker)) {
                ASSERT_LT(std::chrono::steady_clock::now(), end) << marker << " was not logged";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_TRUE(flush_logs());
            }
            marker_logged_ = marker;
        }
        for (const auto& file : files()) {
            auto& offset = offsets_[file.filename().string()];
            const std::string fresh = read_from(file, offset);
            offset += fresh.size();
            // An entry is a line and the indented lines after it.
            std::vector<std::string> entry;
            const auto put = [&] {
                std::string joined;
                for (const auto& l : entry) joined += l + "\n";
                if (!entry.empty() && !is_marker(joined))
                    for (const auto& l : entry) t.line("log " + category_of(file), shown(untimed(l)));
                entry.clear();
            };
            std::size_t at = 0;
            while (at < fresh.size()) {
                const auto end = fresh.find('\n', at);
                const std::string l = fresh.substr(at, end == std::string::npos ? std::string::npos : end - at);
                at = end == std::string::npos ? fresh.size() : end + 1;
                if (!l.empty() && l[0] != ' ') put();
                entry.push_back(l);
            }
            put();
        }
    }

private:
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    // What the file holds past `offset`: only that is read, however long
    // the log has grown.
    static std::string read_from(const std::filesystem::path& file, std::size_t offset) {
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool logged_since(const std::string& marker) {
        for (const auto& file : files()) {
            const auto offset = offsets_.find(file.filename().string());
            if (read_from(file, offset == offsets_.end() ? 0 : offset->second).find(marker) != std::string::npos)
                return true;
        }
        return false;
    }
    // "yymmdd_raw.log": "raw".
    static std::string category_of(const std::filesystem::path& file) {
        const auto name = file.stem().string();
        const auto cut = name.find('_');
        return cut == std::string::npos ? name : name.substr(cut + 1);
    }
    // The local time an entry begins with depends on the machine's zone.
    static std::string untimed(std::string line) {
        if (line.size() > 14 && line[0] == '[' && line[13] == ']') line.replace(1, 12, "time");
        return line;
    }

    std::filesystem::path folder_;
    std::map<std::string, std::size_t> offsets_;
    std::string marker_logged_;
};

// The moment every log entry of a transcript is stamped with.
inline LogTime transcript_log_time() {
    return LogTime(std::chrono::seconds(1740823200));  // 2025-03-01 10:00:00 UTC
}

}  // namespace vyr::test
