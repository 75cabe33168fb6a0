#pragma once
// The embedded browser client over HTTP: every GET outside the API paths.
#include <string_view>

#include "embedded/client_files.h"
#include "web/response.h"

namespace vyr {

// The content type for a requested name, by the text after its last "."
// (compared exactly; unknown and upper-case extensions are octet-stream).
std::string_view static_content_type(std::string_view name);

// 200 with the content type of `name`, "cache-control: no-cache", the bytes.
WebResponse static_file_response(std::string_view name, std::string_view bytes);

// The file that `path` (the request target without its query) names in the
// embedded client; the page itself for a path that names no file or names a
// directory; 404 only when the page itself is missing.
WebResponse static_client_file(std::string_view path);
// The same over another tree (the tests use small trees of their own).
WebResponse static_client_file(const EmbeddedEntry& root, std::string_view path);

}  // namespace vyr
