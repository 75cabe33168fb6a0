#include "board/board_json.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <vector>

#include "text/json.h"
#include "text/utf8.h"
#include "text/json_text.h"

namespace vyr {
namespace {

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

// The keys of one open object, to refuse a key given twice. Objects in the
// board file have a handful of keys, so a short list is searched; a larger
// object moves to a hash set.
class KeySet {
public:
    void clear() {
        few_.clear();
        many_.clear();
    }
    // False when the key was there already.
    bool insert(const std::string& key) {
        if (many_.empty()) {
            if (std::find(few_.begin(), few_.end(), key) != few_.end()) return false;
            if (few_.size() < kFew) {
                few_.push_back(key);
                return true;
            }
            many_.insert(few_.begin(), few_.end());
        }
        return many_.insert(key).second;
    }

private:
    static constexpr std::size_t kFew = 32;
    std::vector<std::string> few_;
    std::unordered_set<std::string> many_;
};

// Reads "pbbs_data.json" straight into messages as the parser walks the
// text: a large board never exists as a document tree too, which took
// several times the file's size and left that much in the allocator.
// The rules are those of the whole-value reading: one object with a
// "messages" array and a "next_id"; each message an object with every
// field of its type; no key twice in any object; everything else skipped.
class BoardDataReader {
public:
    explicit BoardDataReader(BbsData& out) : out_(out) {}

    bool complete() const { return done_; }

    bool null() { return skipped(); }
    bool boolean(bool value) {
        if (slot() == Slot::Read) return message().read = value, true;
        if (slot() == Slot::Pinned) return message().pinned = value, true;
        return skipped();
    }
    bool number_unsigned(std::uint64_t value) {
        if (slot() != Slot::Id && slot() != Slot::NextId) return skipped();
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
        return number(static_cast<std::uint32_t>(value));
    }
    bool number_integer(std::int64_t value) {  // negative numbers; "-0" reads as 0
        if (slot() != Slot::Id && slot() != Slot::NextId) return skipped();
        return value == 0 && number(0);
    }
    bool number_float(double, const std::string&) { return skipped(); }
    bool string(std::string& value) {
        switch (slot()) {
            case Slot::Text: *text_field() = std::move(value); return true;
            case Slot::Hop: message().path.push_back(std::move(value)); return true;
            default: return skipped();
        }
    }
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (depth_ == 0) return push(Level::Root), true;
        switch (slot()) {
            case Slot::Skip: return push(Level::Skipped), true;
            case Slot::Message:
                out_.messages.emplace_back();
                return push(Level::Message), true;
            default: return false;
        }
    }
    bool key(std::string& name) {
        auto& level = top();
        if (!level.keys.insert(name)) return false;
        level.next = Slot::Skip;
        if (level.kind == Level::Root) {
            if (name == "messages") level.next = Slot::Messages;
            if (name == "next_id") level.next = Slot::NextId;
        } else if (level.kind == Level::Message) {
            static const std::pair<const char*, Slot> fields[] = {
                {"id", Slot::Id},     {"st", Slot::Text},      {"to", Slot::Text},   {"from", Slot::Text},
                {"date", Slot::Text}, {"subject", Slot::Text}, {"body", Slot::Text}, {"read", Slot::Read},
                {"pinned", Slot::Pinned}, {"path", Slot::Path}};
            for (std::size_t i = 0; i < std::size(fields); ++i) {
                if (name != fields[i].first) continue;
                level.next = fields[i].second;
                level.field = i;
                if (fields[i].second != Slot::Path) level.seen |= 1u << i;
            }
        }
        return true;
    }
    bool end_object() {
        const auto& level = top();
        if (level.kind == Level::Message && level.seen != kEveryField) return false;
        if (level.kind == Level::Root) {
            if (!has_messages_ || !has_next_id_) return false;
            done_ = true;
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 0) return false;
        switch (slot()) {
            case Slot::Skip: return push(Level::SkippedList), true;
            case Slot::Messages: return has_messages_ = true, push(Level::Messages), true;
            case Slot::Path: return push(Level::Path), true;
            default: return false;
        }
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    // What the next value inside the open container is for.
    enum class Slot { Skip, Messages, NextId, Message, Id, Text, Read, Pinned, Path, Hop };
    static constexpr unsigned kEveryField = 0x1FF;  // id .. pinned; "path" may be absent

    struct Level {
        enum Kind { Root, Message, Messages, Path, Skipped, SkippedList } kind = Root;
        KeySet keys;             // objects: the keys so far
        Slot next = Slot::Skip;  // objects: the slot the last key named
        std::size_t field = 0;   // messages: which field the last key named
        unsigned seen = 0;       // messages: the fields given so far
    };

    Level& top() { return levels_[depth_ - 1]; }
    Slot slot() {
        if (depth_ == 0) return Slot::Skip;  // a scalar as the whole text
        auto& level = top();
        switch (level.kind) {
            case Level::Messages: return Slot::Message;
            case Level::Path: return Slot::Hop;
            case Level::SkippedList: return Slot::Skip;
            default: return level.next;
        }
    }
    // A value nobody asked for: fine where values are skipped, fatal in a
    // field of another type (or as the whole text).
    bool skipped() { return depth_ > 0 && slot() == Slot::Skip; }
    bool number(std::uint32_t value) {
        if (slot() == Slot::Id) {
            message().id = value;
        } else {
            out_.next_id = value;
            has_next_id_ = true;
        }
        return true;
    }
    BbsMessage& message() { return out_.messages.back(); }
    std::string* text_field() {
        auto& m = message();
        std::string* texts[] = {nullptr, &m.st, &m.to, &m.from, &m.date, &m.subject, &m.body};
        return texts[top().field];
    }
    // Levels are kept when closed, so their key lists are reused.
    void push(Level::Kind kind) {
        if (depth_ == levels_.size()) levels_.emplace_back();
        auto& level = levels_[depth_++];
        level.kind = kind;
        level.keys.clear();
        level.next = Slot::Skip;
        level.field = 0;
        level.seen = 0;
    }

    BbsData& out_;
    std::vector<Level> levels_;
    std::size_t depth_ = 0;
    bool has_messages_ = false, has_next_id_ = false, done_ = false;
};

}  // namespace

std::string board_data_to_text(const std::vector<BbsMessage>& stored, std::uint32_t next_id) {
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
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [call, time] : heard) obj[call] = time;
    return pretty(obj);
}

std::optional<BbsData> board_data_from_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    BbsData data;
    BoardDataReader reader(data);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.complete()) return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return data;
}

std::optional<HeardList> heard_list_from_text(std::string_view text) {
    const auto value = parse_strict(text, DuplicateKeys::KeepLast);
    if (!value || !value->is_object()) return std::nullopt;
    HeardList heard;
    for (const auto& [call, time] : value->items()) {
        if (!time.is_string()) return std::nullopt;
        heard[call] = time.get<std::string>();
    }
    return heard;
}

}  // namespace vyr
