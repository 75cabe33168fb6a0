#include "desktop/client_scheme.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace vyr::desktop {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Every answer carries the page's policy: scripts, styles, images and
// connections from the station's own scheme only, so neither the page nor
// anything put into it can fetch from or load images off any address. The
// page's inline scripts and handler attributes stay allowed; its clock
// warms up in a worker made from a blob.
void finish(WebKitURISchemeRequest* request, WebKitURISchemeResponse* response) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", client_content_policy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void answer_not_found(WebKitURISchemeRequest* request) {
    static constexpr char body[] = "Not found";
    GInputStream* stream = g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof body - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    finish(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void answer(WebKitURISchemeRequest* request, const ClientFileLookup& lookup) {
    const auto key = client_key_of_uri(webkit_uri_scheme_request_get_uri(request));
    const auto bytes = key ? lookup(*key) : std::nullopt;
    if (!bytes) {
        answer_not_found(request);
        return;
    }
    // The table lives as long as the program: the stream reads it in place.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, client_content_type(*key));
    finish(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

std::optional<std::string> client_key_of_uri(std::string_view uri) {
    const std::string_view prefix = "vyr://main/";
    if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view path = uri.substr(prefix.size() - 1);
    path = path.substr(0, path.find_first_of("?#"));
    return std::string(path);
}

const char* client_content_type(std::string_view key) {
    // Bare types: the web view takes the content type as a MIME type only.
    if (ends_with(key, ".html")) return "text/html";
    if (ends_with(key, ".js")) return "text/javascript";
    if (ends_with(key, ".map") || ends_with(key, ".json")) return "application/json";
    if (ends_with(key, ".png")) return "image/png";
    if (ends_with(key, ".svg")) return "image/svg+xml";
    if (ends_with(key, ".css")) return "text/css";
    return "application/octet-stream";
}

void register_client_scheme(WebKitWebContext* context, ClientFileLookup lookup) {
    auto* owned = new ClientFileLookup(std::move(lookup));
    webkit_web_context_register_uri_scheme(
        context, client_scheme,
        [](WebKitURISchemeRequest* request, gpointer data) { answer(request, *static_cast<ClientFileLookup*>(data)); },
        owned, [](gpointer data) { delete static_cast<ClientFileLookup*>(data); });
    // The page's module script and its images come from the same origin;
    // a secure origin keeps the page's APIs (storage, audio) available.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, client_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, client_scheme);
}

}  // namespace vyr::desktop
