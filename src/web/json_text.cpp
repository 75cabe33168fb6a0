#include "web/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {
namespace {

// Printable ASCII other than the quote and the backslash: such a string is
// written as it is, which is most of what we send (board lines, callsigns,
// monitor texts). Anything else goes through the library's escaping.
bool plain_byte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// Eight bytes at a time: every string of a long answer (a board listing of
// megabytes) is scanned. The tests tell whether any byte of the word is
// below 0x20, has its top bit, or equals one of the two characters.
bool plain_ascii(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t tops = 0x8080808080808080u;
    const auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & tops) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & tops) != 0) return false;
        if (((word - ones * 0x20) & ~word & tops) != 0) return false;  // a byte below 0x20
        if (has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'))) return false;
    }
    for (; i < text.size(); ++i)
        if (!plain_byte(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

void write_leaf(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_string(std::string& out, const std::string& text) {
    if (!plain_ascii(text)) return write_leaf(out, Json(text));
    out += '"';
    out += text;
    out += '"';
}

// Objects are written in ascending byte order of their keys without being
// copied into a sorted form first; a long answer (a board listing, the
// replay of events) is written once, straight into its text.
void write_sorted(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            std::vector<std::pair<const std::string*, const Json*>> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            const auto by_key = [](const auto& a, const auto& b) { return *a.first < *b.first; };
            if (!std::is_sorted(members.begin(), members.end(), by_key)) std::sort(members.begin(), members.end(), by_key);
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out += ',';
                write_string(out, *members[i].first);
                out += ':';
                write_sorted(out, *members[i].second);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                write_sorted(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: return write_string(out, value.get_ref<const std::string&>());
        default: return write_leaf(out, value);
    }
}

}  // namespace

std::string compact_sorted(const Json& value) {
    std::string out;
    write_sorted(out, value);
    return out;
}

}  // namespace vyr
