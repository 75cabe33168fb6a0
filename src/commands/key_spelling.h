#pragma once
// The two spellings of a command's argument keys. The command table writes
// each key once, in camelCase as the desktop page sends it ("connId"); web
// mode reads the snake_case form derived from it ("conn_id"), the same rule
// by which the invoke endpoint converts what a browser sends.
#include <string>
#include <string_view>

namespace vyr {

enum class KeySpelling { Camel, Snake };

// "connId" -> "conn_id": each upper-case character becomes "_" and its
// lower-case form ("_" left out at the start).
std::string snake_case_key(std::string_view key);

// One argument key in both spellings; the camelCase text is the table's own
// (a string literal), the snake_case form is made once with the table.
class ArgKey {
public:
    ArgKey(const char* camel) : camel_(camel), snake_(snake_case_key(camel_)) {}

    std::string_view spelled(KeySpelling spelling) const {
        return spelling == KeySpelling::Camel ? camel_ : std::string_view(snake_);
    }

private:
    std::string_view camel_;
    std::string snake_;
};

}  // namespace vyr
