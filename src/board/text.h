#pragma once
// Text helpers of the board's line protocol. Board text is UTF-8; widths and
// cuts count whole characters so that no reply ever splits one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// True for a byte that begins a character (not a continuation byte).
bool is_char_start(unsigned char byte);

// Number of characters in the text.
std::size_t char_count(std::string_view text);
// The first n characters of the text, or the whole text when it is shorter.
std::string_view take_chars(std::string_view text, std::size_t n);

// The words of the text, split at runs of white space.
std::vector<std::string_view> board_words(std::string_view text);

}  // namespace vyr
