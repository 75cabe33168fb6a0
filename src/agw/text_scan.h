#pragma once
// Character-level reading of monitor text. The text normally arrives as
// valid UTF-8, but the scanners are also fed raw bytes, so an invalid byte
// reads as one U+FFFD character and nothing here can run past the end.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/white_space.h"

namespace vyr::agw_text {

struct Char {
    char32_t code;
    std::size_t pos;  // byte offset of the character
    std::size_t len;  // its byte length (1 for an invalid byte)
};

// The characters of a text in order.
std::vector<Char> chars_of(std::string_view text);

// The station's one white-space rule and trim.
using ::vyr::is_white_space;
using ::vyr::trim;
using ::vyr::trim_start;
// Letters of any script and digits.
bool is_alphanumeric(char32_t c);

// The text cut at runs of white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace vyr::agw_text
