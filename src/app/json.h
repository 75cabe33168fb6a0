#pragma once
#include <nlohmann/json.hpp>

namespace vyr {
// Event payloads and command results keep the key order they are built in.
using Json = nlohmann::ordered_json;
}  // namespace vyr
