#include "web/json_text.h"

namespace vyr {

std::string compact_sorted(const Json& value) {
    // nlohmann::json keeps object members in a std::map, i.e. sorted by key bytes.
    const nlohmann::json sorted = value;
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vyr
