#pragma once
// The monitor row of an AGWPE link. The server decodes the channel itself
// and sends its monitor as text; these turn that text into the same
// "unproto-frame" entry that a KISS link shows. Pure: no lock, no I/O.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agw/frame.h"
#include "ax25/unproto_frame.h"

namespace vyr {

// The callsign upper-cased with "-SSID" when the SSID is not 0, from a
// call text of a received frame (trimmed, split at its first hyphen).
std::string agw_display_call(std::string_view call_text);

// One line of monitored information: trimmed, and a leading port prefix of
// one to three digits and a colon removed.
std::string agw_monitor_line(std::string_view line);

struct AgwPayloadText {
    std::string info;
    std::string pid_text;
    std::string frame_type;
};
// Info, pid text and frame type by PID: text, NET/ROM, or anything else.
AgwPayloadText agw_netrom_text(std::span<const std::uint8_t> payload, std::string_view text, std::uint8_t pid,
                               std::string_view control);

// The entry for a monitored frame ('I', 'S', 'U': heard; 'T': sent for this
// station); none for every other kind. "digis" and "raw_kiss_data" stay
// empty on an AGWPE link.
std::optional<UnprotoFrame> agw_monitor_report(const AgwFrame& frame);

// The entry for a frame this program handed the server to send ("sent");
// the server builds the frame, so the row shows what was asked of it.
UnprotoFrame agw_sent_row(std::string source, std::string dest, std::string info, std::string formatted,
                          std::string frame_type, std::vector<std::string> digis, std::string radio_header);

// The operator's line for a registration reply ('X'): none unless the
// server accepted the callsign.
std::optional<std::string> agw_registered_message(const AgwFrame& frame);
// The operator's line for a server message ('E').
std::string agw_error_message(const AgwFrame& frame);

}  // namespace vyr
