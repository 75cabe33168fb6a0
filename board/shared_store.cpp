#include "board/shared_store.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "board/board_json.h"
#include "settings/atomic_file.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

// The file's text, or none when it cannot be opened or read.
std::optional<std::string> read_text(const fs::path& path) {
    std::string ignored;
    return read_file_bytes(path, ignored);
}

void report(const std::string& line) { std::fputs(line.c_str(), stderr); }

// One file of the store: the main file when it reads, else the first
// readable of its ".tmp" and ".bak" copies, written back to the main file;
// else none.
template <class T, class Parse, class Write>
std::optional<T> load_with_recovery(const fs::path& main, Parse parse, Write write_back) {
    // Reading, restoring and writing back are one step for other writers.
    const auto lock = lock_data_file(main);
    std::optional<T> value;
    if (const auto text = read_text(main)) value = parse(*text);
    if (value) return value;

    const bool main_exists = file_metadata_readable(main);
    // Deliberate: a missing main file beside a readable copy is restored too,
    // so a save interrupted between its rename steps loses nothing.
    if (main_exists) report("*** Warning: " + main.string() + " is corrupted.\n");

    bool any_copy = false;
    for (const auto& copy : {board_temp_path(main), board_backup_path(main)}) {
        any_copy = any_copy || file_metadata_readable(copy);
        const auto text = read_text(copy);
        if (!text) continue;
        value = parse(*text);
        if (!value) continue;
        report("*** Restoring from backup: " + copy.string() + "\n");
        write_back(main, *value);  // a failure leaves the restored store in memory only
        return value;
    }
    if (main_exists || any_copy) report("*** Critical: Backup also corrupted.\n");
    return std::nullopt;
}

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<SharedBoardStore>> registry;

std::string folder_key(const fs::path& folder) {
    std::error_code ec;
    const auto canonical = fs::weakly_canonical(folder, ec);
    return (ec ? folder : canonical).lexically_normal().string();
}

}  // namespace

BoardStore board_store_from_files(const fs::path& data_folder) {
    std::error_code ignored;
    fs::create_directories(data_folder, ignored);

    BoardStore store;
    store.data_file = data_folder / kBoardDataFileName;
    store.heard_file = data_folder / kBoardHeardFileName;

    if (auto data = load_with_recovery<BbsData>(
            store.data_file, board_data_from_text,
            [](const fs::path& p, const BbsData& d) { write_board_data(p, d); })) {
        store.messages = std::move(data->messages);
        store.next_id = data->next_id;
    }
    if (auto heard = load_with_recovery<HeardList>(
            store.heard_file, heard_list_from_text,
            [](const fs::path& p, const HeardList& h) { write_heard_list(p, h); }))
        store.heard = std::move(*heard);
    return store;
}

BoardStorePtr open_board_store(const fs::path& data_folder) {
    const auto key = folder_key(data_folder);
    std::lock_guard lock(registry_mutex);
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    if (auto alive = registry[key].lock()) return alive;
    auto store = std::make_shared<SharedBoardStore>(board_store_from_files(data_folder));
    registry[key] = store;
    return store;
}

}  // namespace vyr
