#pragma once
// Strict reading of a data file's JSON text: one value, nothing but white
// space after it, valid UTF-8, and (unless asked otherwise) no key given
// twice in one object, since a file with a repeated key is ambiguous.
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "text/json.h"

namespace vyr {

enum class DuplicateKeys { Reject, KeepLast };

// The parsed value, or the reader's message (no exception ever escapes).
std::variant<ParsedJson, std::string> parse_json_text(std::string_view text,
                                                DuplicateKeys duplicates = DuplicateKeys::Reject);

// A JSON library message without its "[json.exception.<kind>.<id>] " prefix.
std::string json_error_message(const std::exception& e);

}  // namespace vyr
