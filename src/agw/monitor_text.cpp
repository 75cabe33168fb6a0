/*
 * Picks a monitor frame apart by searching for fixed marks instead of parsing it strictly. The
 * via, pid and control readers work independently on one header line, normally after
 * agw_monitor_strip_port. agw_monitor_payload takes the undecoded bytes instead, so binary
 * information comes through unchanged.
 */
#include "agw/monitor_text.h"

#include <algorithm>

#include "agw/text_scan.h"
#include "text/upper_case.h"

namespace vyr {
namespace {

using agw_text::chars_of;
using agw_text::split_white_space;

// True for empty text as well, so the caller checks that the colon is not at position 0.
bool is_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A word that sets the poll/final bit: "P=1", "F=0".
bool is_poll_final_word(std::string_view word) {
    return word.size() >= 2 && (word.substr(0, 2) == "P=" || word.substr(0, 2) == "F=");
}

// "+" for exactly three characters with a "1" as the third, else "-".
std::string poll_final_mark(std::string_view word) {
    const auto cs = chars_of(word);
    // "P=1" gives "+"; "P=0" and "P=1>" both give "-".
    return cs.size() == 3 && cs[2].code == U'1' ? "+" : "-";
}

}  // namespace

std::string agw_monitor_strip_port(std::string_view line) {
    const std::string_view trimmed = agw_text::trim(line);
    const auto colon = trimmed.find(':');
    if (colon >= 1 && colon <= 3 && is_digits(trimmed.substr(0, colon))) {
        const std::string_view rest = agw_text::trim_start(trimmed.substr(colon + 1));
        // Asking for "Fm " keeps a line such as "12:30 net" whole, though it starts like a port
        // prefix.
        if (rest.starts_with("Fm ")) return std::string(rest);
    }
    return std::string(trimmed);
}

std::string agw_monitor_via(std::string_view line) {
    static constexpr std::string_view marker = " Via ";
    const auto at = line.find(marker);
    if (at == std::string_view::npos) return {};
    const std::string_view after = line.substr(at + marker.size());
    auto end = after.find(" <");
    // The time stamp's bracket ends the path only when no " <" follows. With neither mark the end
    // is unknown and nothing is returned.
    if (end == std::string_view::npos) end = after.find(" [");
    if (end == std::string_view::npos) return {};
    return "via " + std::string(after.substr(0, end));
}

std::string agw_monitor_pid(std::string_view line) {
    static constexpr std::string_view marker = "pid=";
    const auto at = line.find(marker);
    if (at == std::string_view::npos) return {};
    const std::string_view after = line.substr(at + marker.size());
    std::size_t end = 0;
    for (const auto& ch : chars_of(after)) {
        if (!agw_text::is_alphanumeric(ch.code)) break;
        // Counted in bytes past the last accepted character: "f0 Len=5" stops at the blank and
        // gives "F0".
        end = ch.pos + ch.len;
    }
    return upper_case(after.substr(0, end));
}

std::string agw_monitor_control(std::string_view line) {
    const auto at = line.find(" <");
    if (at == std::string_view::npos) return {};
    const auto words = split_white_space(line.substr(at + 2));
    if (words.empty()) return {};
    const std::string_view first = words.front();
    // A first word with anything but capital letters is not taken as a control name.
    if (!std::all_of(first.begin(), first.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return {};

    if (first == "I") {
        std::string_view ns, nr;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string_view w = words[i];
            // The two numbers may come in either order but must precede the poll/final word, which
            // ends the scan. "I R3 S2 P=0" gives "I23-"; without that word the numbers are dropped
            // and the name is "I".
            if (w.starts_with('R')) {
                nr = w.substr(1);
            } else if (w.starts_with('S')) {
                ns = w.substr(1);
            } else if (is_poll_final_word(w)) {
                // Appended piece by piece: g++ 12 at -O3 reports a false
                // -Wrestrict in the inlined copy of a literal + string sum.
                std::string name = "I";
                name += ns;
                name += nr;
                name += poll_final_mark(w);
                return name;
            }
        }
        return "I";
    }
    // "SABM P=1" gives "SABM+", and "UI pid=F0" stays "UI".
    for (std::size_t i = 1; i < words.size(); ++i)
        if (is_poll_final_word(words[i])) return std::string(first) + poll_final_mark(words[i]);
    return std::string(first);
}

std::optional<std::vector<std::uint8_t>> agw_monitor_payload(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    const auto is_line_end = [](std::uint8_t b) { return b == '\r' || b == '\n'; };
    static constexpr std::uint8_t fm[] = {'F', 'm', ' '};
    const auto fm_at = std::search(data.begin(), data.end(), std::begin(fm), std::end(fm));

    auto end = data.end();
    // Searching from "Fm " on skips line ends that come before the header.
    if (fm_at != data.end()) end = std::find_if(fm_at + 3, data.end(), is_line_end);
    // Reached without "Fm " or without a line end after it: the first line end in the data then
    // counts.
    if (end == data.end()) end = std::find_if(data.begin(), data.end(), is_line_end);
    if (end == data.end()) return std::nullopt;

    auto start = end + 1;
    // CR LF counts as one line end. Data that stops right after it gives an empty payload, not
    // none.
    if (start != data.end() && *start == '\n') ++start;
    const auto stop = std::find(start, data.end(), std::uint8_t{0});
    return std::vector<std::uint8_t>(start, stop);
}

}  // namespace vyr
