#include "web/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "text/json_string.h"

namespace vyr {
namespace {

using Serializer = nlohmann::detail::serializer<Json>;

// Objects are walked in ascending byte order of their keys (std::string's
// order, the order nlohmann::json's std::map keeps them in); strings go
// through append_json_string, numbers, booleans and null through the
// library itself, so the text is the same as converting to nlohmann::json
// and dumping it, only without building that sorted copy of every value.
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
            append_json_string(out, members[i]->first);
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
        append_json_string(out, value.get_ref<const std::string&>());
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
