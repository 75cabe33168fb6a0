#pragma once
// Text from the air and from files may be any bytes; these keep it from
// breaking JSON serialisation or the log files.
#include <string>
#include <string_view>

namespace vyr {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid sequence with U+FFFD, as a lossy UTF-8 decoder does.
std::string utf8_lossy(std::string_view bytes);
// Length of the valid UTF-8 sequence at `pos`, or 0 when it is invalid
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t valid_sequence_length(std::string_view s, std::size_t pos);

// Decodes the code point at `pos` and advances past it; a malformed
// sequence gives U+FFFD and advances one byte, never reading past the end.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

}  // namespace vyr
