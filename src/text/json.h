#pragma once
#include <nlohmann/json.hpp>

namespace vyr {
// Event payloads and command results keep the key order they are built in.
using Json = nlohmann::ordered_json;
// What is read from outside (request bodies, data files): objects are sorted
// maps, so finding a key costs log n however many keys a hostile text holds,
// where the ordered form searches its members one by one.
using ParsedJson = nlohmann::json;
}  // namespace vyr
