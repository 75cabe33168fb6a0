/*
 * Maps a request path to a file of the embedded client and wraps its bytes in a response. The path
 * loses its leading slashes and is looked up in the tree; a miss or a directory falls back to
 * index.html, and 404 is left for a tree without that page. The content type follows from the name
 * of the file served, so a fallback is sent as HTML whatever extension the path had.
 */
#include "web/static_files.h"

#include <array>
#include <utility>


namespace vyr {

std::string_view static_content_type(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
    }};
    // "app.min.js" gives "js". A name without a dot is compared whole, so a file called just "css"
    // would get the stylesheet type.
    const auto dot = name.rfind('.');
    const auto extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    for (const auto& [ext, type] : types)
        if (ext == extension) return type;
    return "application/octet-stream";
}

WebResponse static_file_response(std::string_view name, std::string_view bytes) {
    WebResponse answer;
    answer.content_type = std::string(static_content_type(name));
    answer.headers.emplace_back("cache-control", "no-cache");
    answer.fixed_body = bytes;
    return answer;
}

WebResponse static_client_file(std::string_view path) { return static_client_file(embedded_client_root(), path); }

WebResponse static_client_file(const EmbeddedEntry& root, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    // "/" and "" are both empty by now and mean the page; the lookup gets names without a leading
    // slash.
    const std::string_view name = path.empty() ? std::string_view("index.html") : path;
    if (const auto* entry = embedded_entry_lookup(root, name); entry && !entry->is_directory)
        return static_file_response(name, entry->bytes);
    // Any other path may be one the page itself put in the address bar, so it
    // gets the page rather than an error.
    if (const auto* page = embedded_entry_lookup(root, "index.html"); page && !page->is_directory)
        return static_file_response("index.html", page->bytes);
    return text_response(404, "not found");
}

}  // namespace vyr
