#pragma once
// Every JSON text the web server writes, and every event payload the
// desktop window is given: compact, and the members of every
// object in ascending byte order of their keys, whatever order they were
// built in. Invalid UTF-8 in a string is written as U+FFFD instead of
// failing the answer.
#include <string>

#include "text/json.h"

namespace vyr {

std::string compact_sorted(const Json& value);

}  // namespace vyr
