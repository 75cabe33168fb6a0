/*
 * Turns the board's messages and the heard list into indented JSON text and back. Writing builds a
 * JSON tree and dumps it through one shared helper. Reading parses the text, checks the type of
 * each expected field, and copies the values into a local result that is returned only when
 * everything passed. A caller therefore gets either complete data or none, without the reason for
 * a failure. The functions keep no state between calls.
 */
#include "board/board_json.h"

#include <limits>
#include <vector>

#include "app/json.h"
#include "settings/json_text.h"

namespace vyr {
namespace {

// A template because the heard list is built as plain nlohmann::json and the board data as Json.
template <class J>
std::string pretty(const J& value) {
    // Deliberate: remote text that is not UTF-8 must not make every later
    // save fail, so it is written with replacement characters.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// One JSON value and nothing but white space after it; none otherwise.
std::optional<ParsedJson> parse_strict(std::string_view text, DuplicateKeys duplicates) {
    auto parsed = parse_json_text(text, duplicates);
    if (auto* value = std::get_if<ParsedJson>(&parsed)) return std::move(*value);
    return std::nullopt;
}

// Accepts whole numbers from 0 to 4294967295: 7 passes, while -1, 7.5 and the string "7" give
// none.
std::optional<std::uint32_t> read_u32(const ParsedJson& v) {
    if (!v.is_number_unsigned()) {
        if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0;  // "-0"
        return std::nullopt;
    }
    const auto n = v.get<std::uint64_t>();
    // Must come before the cast, which would silently wrap 4294967296 to 0.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// False means the key is absent or holds another type; `out` then keeps its old value.
bool read_string(const ParsedJson& obj, const char* key, std::string& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_bool(const ParsedJson& obj, const char* key, bool& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// Unknown keys are ignored, and message numbers are not compared with those of other messages.
std::optional<BbsMessage> message_from(const ParsedJson& obj) {
    if (!obj.is_object()) return std::nullopt;
    BbsMessage m;
    const auto id = obj.find("id");
    if (id == obj.end()) return std::nullopt;
    const auto number = read_u32(*id);
    if (!number) return std::nullopt;
    m.id = *number;
    if (!read_string(obj, "st", m.st) || !read_string(obj, "to", m.to) ||
        !read_string(obj, "from", m.from) || !read_string(obj, "date", m.date) ||
        !read_string(obj, "subject", m.subject) || !read_string(obj, "body", m.body) ||
        !read_bool(obj, "read", m.read) || !read_bool(obj, "pinned", m.pinned))
        return std::nullopt;
    // The one optional field: without the key the path stays empty, but a null or a non-string hop
    // rejects the message.
    if (const auto path = obj.find("path"); path != obj.end()) {
        if (!path->is_array()) return std::nullopt;
        for (const auto& hop : *path) {
            if (!hop.is_string()) return std::nullopt;
            m.path.push_back(hop.get<std::string>());
        }
    }
    return m;
}

}  // namespace

std::string board_data_to_text(const std::vector<BbsMessage>& stored, std::uint32_t next_id) {
    // Starting from array() makes an empty board "[]"; a default value would be written as null,
    // which the reader refuses. The same holds for each path below.
    Json messages = Json::array();
    for (const auto& m : stored) {
        Json path = Json::array();
        for (const auto& hop : m.path) path.push_back(hop);
        messages.push_back(Json{{"id", m.id},           {"st", m.st},          {"to", m.to},
                                {"from", m.from},       {"date", m.date},      {"subject", m.subject},
                                {"body", m.body},       {"read", m.read},      {"pinned", m.pinned},
                                {"path", std::move(path)}});
    }
    return pretty(Json{{"messages", std::move(messages)}, {"next_id", next_id}});
}

// The heard list has no order; a sorted map keeps large lists cheap to build.
std::string heard_list_to_text(const HeardList& heard) {
    // With no entries this still writes "{}", which reads back as an empty list.
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [call, time] : heard) obj[call] = time;
    return pretty(obj);
}

// A repeated key fails the load here. next_id is taken as stored, without comparing it to the
// message numbers.
std::optional<BbsData> board_data_from_text(std::string_view text) {
    const auto value = parse_strict(text, DuplicateKeys::Reject);
    if (!value || !value->is_object()) return std::nullopt;
    const auto messages = value->find("messages");
    const auto next_id = value->find("next_id");
    if (messages == value->end() || !messages->is_array() || next_id == value->end())
        return std::nullopt;
    BbsData data;
    const auto next = read_u32(*next_id);
    if (!next) return std::nullopt;
    data.next_id = *next;
    data.messages.reserve(messages->size());
    for (const auto& item : *messages) {
        auto m = message_from(item);
        // One bad message fails the whole load, so a returned board never silently lacks an entry.
        if (!m) return std::nullopt;
        data.messages.push_back(std::move(*m));
    }
    return data;
}

std::optional<HeardList> heard_list_from_text(std::string_view text) {
    // Unlike the board data, a callsign listed twice is tolerated, and its last time wins.
    const auto value = parse_strict(text, DuplicateKeys::KeepLast);
    if (!value || !value->is_object()) return std::nullopt;
    HeardList heard;
    for (const auto& [call, time] : value->items()) {
        // Only the type is checked; the time's text is kept as it stands.
        if (!time.is_string()) return std::nullopt;
        heard[call] = time.get<std::string>();
    }
    return heard;
}

}  // namespace vyr
