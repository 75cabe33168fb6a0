/*
 * Looks paths up in the compiled-in file tree in two ways: a lenient search that compares
 * component by component and can return a directory, and an exact one that compares a file's whole
 * path. Both go depth first in table order and return pointers or views into the tree, so no bytes
 * are copied.
 */
#include "embedded/client_files.h"

#include <vector>

namespace vyr {
namespace {

// For example "a//b/./c/" gives a, b, c, while "./a" keeps its leading "." and therefore does not
// equal "a".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        const auto part = path.substr(start, end - start);
        if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

const EmbeddedEntry* find_in(const EmbeddedEntry& dir, const std::vector<std::string_view>& wanted) {
    for (const auto& entry : dir.children) {
        if (components(entry.path) == wanted) return &entry;
        if (entry.is_directory)
            if (const auto* found = find_in(entry, wanted)) return found;
    }
    return nullptr;
}

// Directories are only descended into, so a directory's own path finds nothing here.
const EmbeddedEntry* find_file_by_key(const EmbeddedEntry& dir, std::string_view path) {
    for (const auto& entry : dir.children) {
        if (entry.is_directory) {
            if (const auto* found = find_file_by_key(entry, path)) return found;
        } else if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const EmbeddedEntry* embedded_entry_lookup(const EmbeddedEntry& dir, std::string_view path) {
    return find_in(dir, components(path));
}

std::optional<std::string_view> embedded_client_file(std::string_view key) {
    if (!key.starts_with('/')) return std::nullopt;
    const auto* entry = find_file_by_key(embedded_client_root(), key.substr(1));
    if (!entry) return std::nullopt;
    return entry->bytes;
}

}  // namespace vyr
