/*
 * Decides from a request's Host whether it is meant for this station, and words the refusal if
 * not. Names are brought to one form, lower case without a final dot, both when they are stored
 * and when a Host is compared, so a plain equality test is enough. The stored names are shared
 * between the request handlers and a lookup thread, and a mutex guards them.
 */
#include "web/host_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

namespace vyr {
namespace {

// The limit of five digits keeps the value at 99999 or less, so it cannot overflow before the
// range check. An empty text is no port, so "localhost:" is refused.
bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

bool is_ipv4(const std::string& text) {
    in_addr addr{};
    return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool is_ipv6(const std::string& text) {
    in6_addr addr{};
    return ::inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

// Deliberate: one trailing dot is the same name made absolute, so
// "localhost." is this machine; the name is compared without it, and a name
// that is not the station's stays refused with or without it.
std::string name_without_root(std::string_view name) {
    std::string out = ascii_lower(name);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

void StationNames::add(std::string_view host_name) {
    const std::string full = name_without_root(host_name);
    // One dot is already gone, so a name still ending in one had two or more and is not taken.
    if (full.empty() || full.back() == '.') return;
    const std::string label = full.substr(0, full.find('.'));
    std::lock_guard lock(mutex_);
    // "Box.example.org" gives "box.example.org", "box" and "box.local". A name without a dot
    // equals its label, and the search drops the duplicate.
    for (const std::string& name : {full, label, label + ".local"})
        if (!name.empty() && std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
}

bool StationNames::contains(std::string_view lowered_name) const {
    std::lock_guard lock(mutex_);
    return std::find(names_.begin(), names_.end(), lowered_name) != names_.end();
}

std::shared_ptr<StationNames> this_machine_names() {
    auto names = std::make_shared<StationNames>();
    // Zeroed and filled to one byte less than its size, so the name ends in a null even if it was
    // cut short.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return names;
    names->add(host);
    // The detached thread may outlive this call, so it holds its own reference to the names and
    // its own copy of the host. If the lookup fails, the names already added stay.
    std::thread([names, host = std::string(host)] {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
        // The canonical name can be an address in text form, which is not a name to store.
        if (found->ai_canonname && !is_ipv4(found->ai_canonname) && !is_ipv6(found->ai_canonname))
            names->add(found->ai_canonname);
        ::freeaddrinfo(found);
    }).detach();
    return names;
}

bool is_station_host(std::string_view host, const StationNames& names) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
        return is_ipv6(std::string(host.substr(1, close - 1)));
    }
    // An IPv6 address without brackets fails here: "fe80::1" splits at its first colon and ":1" is
    // no port.
    const auto colon = host.find(':');
    if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) return false;
    const std::string name(host.substr(0, colon));
    if (name.empty()) return false;
    if (is_ipv4(name)) return true;
    const std::string lowered = name_without_root(name);
    // "localhost." has become "localhost" by now, while "localhost.." still ends in a dot and is
    // refused.
    if (lowered.empty() || lowered.back() == '.') return false;
    return lowered == "localhost" || names.contains(lowered);
}

std::string foreign_host_sentence(const std::vector<std::string>& urls) {
    std::string sentence = "Request refused: the Host header does not name this station. Open the client ";
    if (urls.empty()) return sentence + "by the station's IP address, by this machine's name or as localhost.";
    sentence += "at ";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // Of three addresses the second follows ", " and the third " or "; of two, the second
        // follows " or ".
        if (i > 0) sentence += i + 1 == urls.size() ? " or " : ", ";
        sentence += urls[i];
    }
    return sentence + "; this machine's own name and localhost work as well.";
}

std::optional<WebResponse> host_refusal(WebRoute route, std::size_t host_count, std::size_t origin_count,
                                        std::string_view host, const StationNames& names, const StationUrls& urls) {
    // The counts come before the route is looked at, so they bind the static page too. An empty
    // `host` passes them and is refused below on the other routes.
    if (host_count > 1) return text_response(400, "Request refused: it carries more than one Host header");
    if (origin_count > 1) return text_response(400, "Request refused: it carries more than one Origin header");
    if (route == WebRoute::Static || is_station_host(host, names)) return std::nullopt;
    return text_response(403, foreign_host_sentence(urls.now()));
}

}  // namespace vyr
