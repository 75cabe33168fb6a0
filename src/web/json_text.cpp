#include "web/json_text.h"

#include <algorithm>
#include <vector>

namespace vyr {
namespace {

using Serializer = nlohmann::detail::serializer<Json>;

// A key written as it is: printable ASCII that JSON does not escape. Every
// other key goes through the library's own escaping.
bool plain_key(const std::string& key) {
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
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
            const auto& key = members[i]->first;
            if (plain_key(key)) {
                out += '"';
                out += key;
                out += '"';
            } else {
                leaf.dump(Json(key), false, false, 0);
            }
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
