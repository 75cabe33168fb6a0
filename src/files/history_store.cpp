/*
 * Keeps lists of texts by key in one JSON file, reading and rewriting it whole for each change.
 * The three changing calls pass a lambda to one helper, which takes the file's lock, loads the
 * store, runs the lambda and saves, so the lambda only edits memory. Errors travel as returned
 * texts, where nullopt means success. Plain loading takes no lock and turns every read error into
 * an empty store, while a change tells malformed content, which is moved aside, from a file that
 * could not be read, which stops it.
 */
#include "files/history_store.h"

#include <algorithm>

#include "files/daily_log.h"
#include "files/data_dir.h"
#include "files/atomic_file.h"
#include "files/fault_line.h"
#include "files/regular_file.h"
#include "text/json_text.h"

namespace vyr::history {
namespace {

const char* kReadError = "Failed to read history: ";

// The "entries" object: every member an array of texts.
std::variant<HistoryStore, std::string> store_from_entries(const ParsedJson& entries) {
    // The reasons returned here are bare; history_store_from_text puts kReadError in front of
    // them.
    if (!entries.is_object()) return std::string("\"entries\" is not an object");
    HistoryStore store;
    for (const auto& [key, list] : entries.items()) {
        if (!list.is_array()) return "list \"" + key + "\" is not an array";
        // Looked up before the texts are read, so a key with an empty array is kept as an empty
        // list.
        auto& texts = store.entries[key];
        for (const auto& text : list) {
            if (!text.is_string()) return "list \"" + key + "\" holds a value that is not a text";
            texts.push_back(text.get<std::string>());
        }
    }
    return store;
}

// Two shapes are accepted: an object with an "entries" member, or an array whose single value is
// the entries object itself. An empty array is refused with "an array of 0 values, expected 1".
std::variant<HistoryStore, std::string> store_from_value(const ParsedJson& value) {
    if (value.is_object()) {
        const auto entries = value.find("entries");
        if (entries == value.end()) return std::string("missing field \"entries\"");
        return store_from_entries(*entries);
    }
    if (value.is_array()) {
        if (value.size() != 1) return "an array of " + std::to_string(value.size()) + " values, expected 1";
        return store_from_entries(value[0]);
    }
    return std::string("not an object");
}

// Deliberate: malformed content (a wrong shape, a repeated key, not UTF-8)
// would otherwise refuse every later change for good. It is moved aside,
// replacing an older copy, so nothing is destroyed and history works again.
std::optional<std::string> move_malformed_aside(const HistoryReadError& error) {
    std::error_code ec;
    std::filesystem::rename(history_file_path(), malformed_history_path(), ec);
    // The caller gets the read error, not the rename's, and the change stops before anything is
    // written over the malformed file.
    if (ec) return error.message;
    // The prefix is cut off so the log shows the bare reason: "Failed to read history: not an
    // object" is logged as "(not an object)". This needs every malformed error to begin with
    // kReadError, as those of history_store_from_text do.
    log_raw("History: history.json is not a history store (" + error.message.substr(std::string_view(kReadError).size()) +
            "); moved to history.json.bad, starting empty");
    return std::nullopt;
}

// Load, change and write back under the file's lock. A file that the
// system cannot read is left as it is and the change is refused.
template <class Change>
std::optional<std::string> change_store(Change&& change) {
    // Held until the function returns, so the read, the move aside and the save form one step.
    const auto lock = lock_data_file(history_file_path());
    auto read = read_history_file();
    if (auto* error = std::get_if<HistoryReadError>(&read)) {
        if (!error->malformed) return error->message;
        if (auto failed = move_malformed_aside(*error)) return failed;
        // This assignment ends the life of the object `error` points to, so `error` must not be
        // used after it.
        read = HistoryStore{};
    }
    auto& store = std::get<HistoryStore>(read);
    change(store);
    return save_history_file(store);
}

}  // namespace

std::filesystem::path history_file_path() { return data_path("history.json"); }

std::filesystem::path malformed_history_path() { return data_path("history.json.bad"); }

std::variant<HistoryStore, HistoryReadError> read_history_file() {
    const auto path = history_file_path();
    if (!file_metadata_readable(path)) return HistoryStore{};
    const auto read = read_regular_file(path);
    if (!read.bytes) {
        // Kept as it is, like a file the system cannot read: what holds the
        // name is not the program's to move. Each load and change meets it.
        static auto& not_read_lines = *new FaultLine;
        if (read.not_a_file) {
            const auto line = "History: " + not_read_line("history.json", read);
            if (not_read_lines.due(line)) log_raw(line);
        }
        return HistoryReadError{kReadError + read.error, false};
    }
    return history_store_from_text(*read.bytes);
}

std::variant<HistoryStore, HistoryReadError> history_store_from_text(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (auto* message = std::get_if<std::string>(&parsed)) return HistoryReadError{kReadError + *message, true};
    auto store = store_from_value(std::get<ParsedJson>(parsed));
    if (auto* message = std::get_if<std::string>(&store)) return HistoryReadError{kReadError + *message, true};
    return std::get<HistoryStore>(std::move(store));
}

HistoryStore load_history_file() {
    auto read = read_history_file();
    if (auto* store = std::get_if<HistoryStore>(&read)) return std::move(*store);
    return {};
}

std::optional<std::string> save_history_file(const HistoryStore& store) {
    Json entries = Json::object();
    // A file read in the array shape is written back in the object shape by its next change.
    for (const auto& [key, texts] : store.entries) entries[key] = texts;
    if (auto err = write_json_atomic(history_file_path(), Json{{"entries", std::move(entries)}},
                                     {.create_parent_dirs = true})) {
        return data_file_write_error("history", *err);
    }
    return std::nullopt;
}

std::optional<std::string> save_history(const std::string& key, const std::string& value, std::size_t max) {
    return change_store([&](HistoryStore& store) {
        auto& list = store.entries[key];
        if (auto same = std::find(list.begin(), list.end(), value); same != list.end()) list.erase(same);
        list.push_back(value);
        // The size check keeps end() - max inside the list. With max 3, adding "d" to a, b, c
        // gives four texts and drops one, leaving b, c, d. With max 0 the new value goes too, and
        // the key keeps an empty list.
        if (list.size() > max) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(max));
    });
}

std::vector<std::string> load_history(const std::string& key) {
    auto store = load_history_file();
    auto found = store.entries.find(key);
    if (found == store.entries.end()) return {};
    return std::move(found->second);
}

std::optional<std::string> clear_history(const std::string& key) {
    return change_store([&](HistoryStore& store) {
        if (key.empty()) {
            store.entries.clear();
        } else {
            store.entries.erase(key);
        }
    });
}

std::optional<std::string> remove_history(const std::string& key, const std::string& value) {
    return change_store([&](HistoryStore& store) {
        auto found = store.entries.find(key);
        // Leaves only the lambda; change_store still saves the unchanged store.
        if (found == store.entries.end()) return;
        auto& list = found->second;
        // Removing the last text leaves the key with an empty list, which load_history returns
        // just as it does for an absent key.
        if (auto same = std::find(list.begin(), list.end(), value); same != list.end()) list.erase(same);
    });
}

}  // namespace vyr::history
