#pragma once
// Upper-casing by the Unicode rules for the scripts a callsign or a path can
// realistically be typed in: one character may become several (ß gives SS).
#include <string>
#include <string_view>

namespace vyr {

// The code points of `text` upper-cased; an invalid UTF-8 byte reads as
// U+FFFD, so nothing fails on outside bytes.
std::u32string upper_code_points(std::string_view text);

// The same as valid UTF-8 text.
std::string upper_case(std::string_view text);

}  // namespace vyr
