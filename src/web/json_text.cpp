#include "web/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vyr {
namespace {

using Serializer = nlohmann::detail::serializer<Json>;

bool plain_byte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// A text written as it is: printable ASCII that JSON does not escape. Every
// other text goes through the library's own escaping. Scanned eight bytes
// at a time, as every string of a long answer (a board listing of
// megabytes) is: the tests tell whether any byte of the word has its top
// bit, is below 0x20, or equals one of the two characters.
bool plain_text(std::string_view text) {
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

void write_text(const std::string& text, std::string& out, Serializer& leaf) {
    if (!plain_text(text)) return leaf.dump(Json(text), false, false, 0);
    out += '"';
    out += text;
    out += '"';
}

// Objects are walked in ascending byte order of their keys (std::string's
// order, the order nlohmann::json's std::map keeps them in); everything
// that is not an object or an array is written by the library itself, so
// the text is the same as converting to nlohmann::json and dumping it, only
// without building that sorted copy of every value first.
void dump_sorted(const Json& value, std::string& out, Serializer& leaf) {
    if (value.is_object()) {
        const auto& object = value.get_ref<const Json::object_t&>();
        std::vector<const Json::object_t::value_type*> members;
        members.reserve(object.size());
        for (const auto& member : object) members.push_back(&member);
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out += ',';
            write_text(members[i]->first, out, leaf);
            out += ':';
            dump_sorted(members[i]->second, out, leaf);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            dump_sorted(element, out, leaf);
        }
        out += ']';
    } else if (value.is_string()) {
        write_text(value.get_ref<const std::string&>(), out, leaf);
    } else {
        leaf.dump(value, false, false, 0);
    }
}

}  // namespace

std::string compact_sorted(const Json& value) {
    std::string out;
    Serializer leaf(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    nlohmann::json::error_handler_t::replace);
    dump_sorted(value, out, leaf);
    return out;
}

}  // namespace vyr
