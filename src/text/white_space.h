#pragma once
// The one white-space rule of the station: the Unicode White_Space property
// (TAB, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Every "trimmed" text (settings,
// board input, the console callsign, the bell check, monitor lines, opener
// output) goes through trim(), so the same text trims the same everywhere.
#include <string_view>

namespace vyr {

bool is_white_space(char32_t c);

// The text without white space at either end (or at its start, or its end).
// An invalid UTF-8 byte is not white space, and nothing is cut inside a
// character.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace vyr
