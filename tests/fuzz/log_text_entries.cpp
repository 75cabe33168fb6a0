// The escaping of outside text in log lines: whatever bytes come, the
// result holds no control but tab (and LF where line ends are kept), no
// line or paragraph separator, and is valid UTF-8; text without any of
// them is copied as it is.
#include "fuzz/fuzz_entries.h"
#include "text/log_text.h"
#include "text/utf8.h"

namespace vyr::fuzz {
namespace {

bool forbidden(std::string_view out, std::size_t i, LogLineEnds line_ends) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x20) return b != '\t' && !(b == '\n' && line_ends == LogLineEnds::Kept);
    if (b == 0x7F) return true;
    const auto next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
    if (b == 0xC2) return next >= 0x80 && next <= 0x9F;
    if (b == 0xE2 && next == 0x80 && i + 2 < out.size()) {
        const auto third = static_cast<unsigned char>(out[i + 2]);
        return third == 0xA8 || third == 0xA9;
    }
    return false;
}

void log_text(Input input) {
    const auto text = as_text(input);
    for (const auto line_ends : {LogLineEnds::Escaped, LogLineEnds::Kept}) {
        std::string out;
        append_log_safe(out, text, line_ends);
        if (!is_valid_utf8(out)) fuzz_fail("log_text", "result is not UTF-8", input);
        bool has_controls = false;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (forbidden(out, i, line_ends)) fuzz_fail("log_text", "a control is left in the line", input);
        for (std::size_t i = 0; i < text.size() && !has_controls; ++i) has_controls = forbidden(text, i, line_ends);
        if (!has_controls && is_valid_utf8(text) && out != text) fuzz_fail("log_text", "plain text was changed", input);
    }
}

}  // namespace

VYR_FUZZ_ENTRY("log_text", log_text, {"\x1b[", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\n", "\r", "\xC2"});

}  // namespace vyr::fuzz
