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
#include <variant>
#include <vector>

namespace vyr::history {

struct HistoryStore {
    std::map<std::string, std::vector<std::string>> entries;  // key -> texts, oldest first
    bool operator==(const HistoryStore&) const = default;
};

std::filesystem::path history_file_path();  // data folder / "history.json"

// The stored lists: an empty store when the file is missing, else the
// store or "Failed to read history: ..." when the file cannot be read.
std::variant<HistoryStore, std::string> read_history_file();
// Never fails: any file that cannot be read gives an empty store.
HistoryStore load_history_file();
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
