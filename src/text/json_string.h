#pragma once
// A text as a JSON string, written the way the JSON library dumps it
// (compact, UTF-8 kept as it is, "\u00xx" in lower case for the other
// control characters), so that a payload written by hand is byte for byte
// the text the library would have made of the same value. Invalid UTF-8 is
// replaced sequence by sequence with U+FFFD first, as utf8_lossy does, which
// is also what the library's replacing dump writes.
#include <cstddef>
#include <string>
#include <string_view>

namespace vyr {

// True when the text needs no escaping at all: printable ASCII other than
// '"' and '\'. Most texts on the air are, so they are copied as they are.
bool plain_json_text(std::string_view text);

void append_json_string(std::string& out, std::string_view text);

// The most bytes append_json_string writes for `text`, quotes included,
// known without looking at the text: six for each of its bytes (the longest
// escape; a replaced sequence takes three for at least one byte).
constexpr std::size_t json_string_size_bound(std::string_view text) { return 2 + 6 * text.size(); }

}  // namespace vyr
