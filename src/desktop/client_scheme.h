#pragma once
// The "vyr" URI scheme of the window's web view: vyr://main/<path> answers
// the embedded client file under "/<path>", byte for byte as web mode serves
// it, and anything else as not found.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/window_module.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vyr::desktop {

inline constexpr const char* client_scheme = "vyr";
inline constexpr const char* client_origin = "vyr://main";
inline constexpr const char* client_start_page = "vyr://main/index.html";
// The Content-Security-Policy header of every answer of the scheme.
inline constexpr const char* client_content_policy =
    "default-src 'self' vyr:; script-src 'self' vyr: 'unsafe-inline'; style-src 'self' vyr: 'unsafe-inline'; "
    "img-src 'self' vyr: data: blob:; worker-src 'self' vyr: blob:; connect-src 'self' vyr:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void register_client_scheme(WebKitWebContext* context, ClientFileLookup lookup);

// The table key of a scheme URI: "/index.html" for vyr://main/index.html;
// nothing for another host or scheme. Query and fragment are not part of it.
std::optional<std::string> client_key_of_uri(std::string_view uri);

// The content type the page expects for a file name.
const char* client_content_type(std::string_view key);

}  // namespace vyr::desktop
