/*
 * Maps a request's method and target to a route, and decides whether a request carrying an Origin
 * may go on. Matching looks at the path first and the method second, so a known path with the
 * wrong method yields 405 rather than falling through to the static route. The Origin check takes
 * the route already matched, so matching comes first. Everything works on the arguments alone,
 * with no shared state.
 */
#include "web/routes.h"

#include <algorithm>
#include <cctype>

#include "text/utf8.h"

namespace vyr {
namespace {

constexpr std::string_view logs_prefix = "/api/logs/";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

WebResponse method_not_allowed() { return text_response(405, "Method Not Allowed"); }

// "host:port" with the scheme's default port filled in; IPv6 hosts keep brackets.
std::string authority_with_port(std::string_view authority, std::string_view default_port) {
    std::string text = ascii_lower(authority);
    // The last colon marks a port only when it follows the closing bracket: "[::1]" gets the
    // default port appended, "[::1]:8080" stays as it is.
    const auto bracket = text.rfind(']');
    const auto colon = text.rfind(':');
    const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!has_port) text += ":" + std::string(default_port);
    return text;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // One pass, so decoded output is not decoded again: "%2F" gives 2 * 16 + 15 = 47, a slash,
        // while "%252F" gives the text "%2F".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

RouteMatch match_route(std::string_view method, std::string_view target) {
    // Without a "?", find returns npos and substr keeps the whole target.
    const std::string_view path = target.substr(0, target.find('?'));
    RouteMatch match;
    auto api = [&](WebRoute route, std::string_view wanted) {
        match.route = route;
        if (method != wanted) match.answer = method_not_allowed();
        return match;
    };
    if (path == "/api/invoke") return api(WebRoute::Invoke, "POST");
    if (path == "/api/state") return api(WebRoute::State, "GET");
    if (path == "/api/logs") return api(WebRoute::LogsIndex, "GET");
    if (path == "/ws") return api(WebRoute::WebSocket, "GET");
    if (path.starts_with(logs_prefix)) {
        const std::string_view segment = path.substr(logs_prefix.size());
        // Tested before decoding, so an escaped slash passes here and ends up in log_name;
        // open_log_file refuses such a name. An empty or nested segment goes on to the static
        // route.
        if (!segment.empty() && segment.find('/') == std::string_view::npos) {
            match = api(WebRoute::LogFile, "GET");
            if (match.answer) return match;
            match.log_name = percent_decode(segment);
            if (!is_valid_utf8(match.log_name))
                match.answer = text_response(400, "Invalid URL: Cannot parse `" + utf8_lossy(match.log_name) +
                                                       "` to a `String`");
            return match;
        }
    }
    match.route = WebRoute::Static;
    if (method != "GET") match.answer = method_not_allowed();
    return match;
}

std::optional<WebResponse> foreign_origin_refusal(WebRoute route, std::string_view origin, bool has_origin,
                                                  std::string_view host) {
    // An Origin that is present but empty is not let through here; lacking "://", it is refused
    // below.
    if (!has_origin || route == WebRoute::Static) return std::nullopt;
    const auto refusal = text_response(403, "Cross-origin request refused: the page's Origin does not match Host");
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) return refusal;  // "null" and other opaque origins
    const std::string scheme = ascii_lower(origin.substr(0, scheme_end));
    std::string_view authority = origin.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    const std::string_view default_port = scheme == "https" || scheme == "wss" ? "443" : "80";
    if (authority.empty() || host.empty()) return refusal;
    if (authority_with_port(authority, default_port) != authority_with_port(host, default_port)) return refusal;
    return std::nullopt;
}

}  // namespace vyr
