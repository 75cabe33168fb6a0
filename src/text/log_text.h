#pragma once
// Text from outside (the air, a TNC, a browser) as it is written into a log
// line: it can neither end the line nor drive the terminal the log is read
// in, so `cat` of a log shows only lines this program wrote.
#include <string>
#include <string_view>

namespace vyr {

enum class LogLineEnds {
    Escaped,  // the text is one line: an LF in it is escaped like any control
    Kept,     // the text may hold several lines: LF stays a line end
};

// Appends `text` to `out`. Tab stays; every other C0 control (CR too), DEL
// and each byte that is not part of valid UTF-8 is written "\x1b" (two
// lower-case hex digits); the C1 controls U+0080 to U+009F and the line and
// paragraph separators U+2028 and U+2029 are written "\u0085". Everything
// else is copied as it is.
void append_log_safe(std::string& out, std::string_view text, LogLineEnds line_ends);

}  // namespace vyr
