#pragma once
// Which Host a request may name. A page on another site can make a browser
// talk to this station by pointing its own name at the station's address
// (DNS rebinding); its requests then carry that name as Host and a matching
// Origin, which the Origin check alone lets through. Rebinding needs a
// name, so the API answers only an IP literal, localhost or this machine's
// own names, which keeps the client reachable across the LAN.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/response.h"
#include "web/routes.h"
#include "web/station_urls.h"

namespace vyr {

// This machine's names, lower case without a trailing dot: each name given
// to add() with its first label alone and that label under ".local". Read
// by every request, added to once more when the canonical name is known.
class StationNames {
public:
    void add(std::string_view host_name);
    bool contains(std::string_view lowered_name) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

// The names from gethostname() now; the canonical name (with its domain)
// is looked up on a thread of its own and added when it is known, so a slow
// resolver never delays the start.
std::shared_ptr<StationNames> this_machine_names();

// True for "IP[:port]", "[IPv6][:port]", localhost and the station's names,
// letter case ignored; a name may end in one dot (the same name, absolute).
bool is_station_host(std::string_view host, const StationNames& names);

// The refusal of a request whose Host or Origin header is given more than
// once (every route), or whose Host is not the station's (every route but
// the static page, which holds nothing of the station's). The 403 names the
// addresses that do work, read from `urls` only when it refuses.
std::optional<WebResponse> host_refusal(WebRoute route, std::size_t host_count, std::size_t origin_count,
                                        std::string_view host, const StationNames& names, const StationUrls& urls);

// The sentence of that 403, naming the addresses: "... Open the client at
// A, B or C; ...".
std::string foreign_host_sentence(const std::vector<std::string>& urls);

}  // namespace vyr
