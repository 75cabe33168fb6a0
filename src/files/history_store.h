#pragma once
// The client's per-field input history in "history.json": one list of texts
// per key, oldest first. Every operation reads the whole file and every
// change writes it back whole while holding the file's lock, so concurrent
// changes (web mode) never lose each other.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyr::history {

struct HistoryStore {
    std::map<std::string, std::vector<std::string>> entries;  // key -> texts, oldest first
    bool operator==(const HistoryStore&) const = default;
};

std::filesystem::path history_file_path();  // data folder / "history.json"

// Why the file gave no store: "Failed to read history: ..." with the
// reason, and whether the bytes were read but are no history store (as
// opposed to a file the system could not read at all).
struct HistoryReadError {
    std::string message;
    bool malformed = false;
};
// The stored lists: an empty store when the file is missing. A name that
// holds no regular file (a FIFO, a folder) is never waited on: it cannot be
// read, and the raw log tells it once a minute while it lasts.
std::variant<HistoryStore, HistoryReadError> read_history_file();
// The store held by a file's text, or why it holds none (always malformed).
std::variant<HistoryStore, HistoryReadError> history_store_from_text(std::string_view text);
// Never fails: any file that cannot be read gives an empty store.
HistoryStore load_history_file();
// "history.json.bad" beside the store: where a malformed file is moved.
std::filesystem::path malformed_history_path();
// Pretty JSON through the temporary file; nothing or "Failed to create
// history dir: ...", "Failed to serialize history: ...", "Failed to write
// history: ...".
std::optional<std::string> save_history_file(const HistoryStore& store);

// The value becomes the newest entry of the key's list (an older equal
// entry is removed) and only the newest `max` entries remain.
std::optional<std::string> save_history(const std::string& key, const std::string& value, std::size_t max);
// A copy of the key's list; empty when absent or unreadable. Never writes.
std::vector<std::string> load_history(const std::string& key);
// Removes the key's list, or every list for the empty key; writes always.
std::optional<std::string> clear_history(const std::string& key);
// Removes the first entry equal to the value; writes always.
std::optional<std::string> remove_history(const std::string& key, const std::string& value);

}  // namespace vyr::history
