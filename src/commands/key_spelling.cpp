#include "commands/key_spelling.h"

#include <cwctype>
#include <locale.h>

#include "text/utf8.h"

namespace vyr {
namespace {

// The Unicode case tables of the C library's UTF-8 locale, without touching
// the process's global locale.
locale_t utf8_ctype() {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

bool is_upper_code_point(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    const locale_t loc = utf8_ctype();
    return loc != static_cast<locale_t>(0) && ::iswupper_l(static_cast<wint_t>(cp), loc);
}

// Only called for a code point is_upper_code_point accepted.
char32_t lower_code_point(char32_t cp) {
    if (cp < 0x80) return cp + ('a' - 'A');
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8_ctype()));
}

}  // namespace

std::string snake_case_key(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    std::size_t i = 0;
    bool first = true;
    while (i < key.size()) {
        const char32_t cp = next_code_point(key, i);
        if (is_upper_code_point(cp)) {
            if (!first) out += '_';
            append_utf8(out, lower_code_point(cp));
        } else {
            append_utf8(out, cp);
        }
        first = false;
    }
    return out;
}

}  // namespace vyr
