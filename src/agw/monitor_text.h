#pragma once
// The AGWPE server formats its monitor frames itself: a header line such as
// "1:Fm N0CALL To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:00:00]", a line end
// and the information. These pull the pieces out of that text. Each one
// accepts any text, never fails, and returns empty for what it cannot find.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// The line without a leading port prefix ("1:", "12:", "123:") that is
// followed by "Fm "; otherwise the trimmed line.
std::string agw_monitor_strip_port(std::string_view line);
// "via {}" with the digipeater list, or empty.
std::string agw_monitor_via(std::string_view line);
// The upper-cased PID value after "pid=", or empty.
std::string agw_monitor_pid(std::string_view line);
// The control name with its poll/final mark ("SABM+", "I23-", "UI"), or empty.
std::string agw_monitor_control(std::string_view line);
// The information after the header line, up to the first NUL; none when
// the data holds no line end.
std::optional<std::vector<std::uint8_t>> agw_monitor_payload(std::span<const std::uint8_t> data);

}  // namespace vyr
