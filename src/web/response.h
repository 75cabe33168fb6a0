#pragma once
// An answer of a web handler, independent of the HTTP library; the server
// turns it into the wire response.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

struct WebResponse {
    using Parts = std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>>;
    unsigned status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond content-type
    // Bytes that live as long as the program (the embedded client files):
    // sent as they are, in place of `body`, with no copy per request.
    std::string_view fixed_body = {};
    // Or texts shared with others (the replay's events), sent one after
    // another in place of `body`, with no copy.
    Parts parts = nullptr;
};

inline WebResponse text_response(unsigned status, std::string body) {
    return {status, "text/plain; charset=utf-8", std::move(body), {}};
}

inline WebResponse json_response(std::string body) { return {200, "application/json", std::move(body), {}}; }

}  // namespace vyr
