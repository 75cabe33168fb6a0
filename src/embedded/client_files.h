#pragma once
// The browser client's files, compiled into the program from the bundled
// client. Web mode serves them over HTTP, the desktop window through its
// own URI scheme; both read this one table, so both serve the same bytes.
#include <optional>
#include <span>
#include <string_view>

namespace vyr {

struct EmbeddedEntry {
    std::string_view path;                    // relative to the root, no leading "/"; "" for the root
    bool is_directory = false;
    std::string_view bytes;                   // a file's bytes (they live as long as the program)
    std::span<const EmbeddedEntry> children;  // a directory's entries, in their fixed order
};

// The web tree: "assets" (the script, then its source map), then
// "index.html", "vyr-logo.png", "redx.png", "vyr-icon.svg".
const EmbeddedEntry& embedded_client_root();

// Finds the entry, file or directory, whose path equals `path` when both are
// compared as "/"-separated components (empty ones and a "." that is not the
// first are dropped; no decoding, no case folding). Searches `dir`'s entries
// in order, each directory depth first before its next sibling.
const EmbeddedEntry* embedded_entry_lookup(const EmbeddedEntry& dir, std::string_view path);

// The desktop lookup: the bytes of the file whose key is exactly "/" and its
// path ("/index.html"); nothing for any other key.
std::optional<std::string_view> embedded_client_file(std::string_view key);

}  // namespace vyr
