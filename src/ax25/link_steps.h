#pragma once
// Steps the link's transitions share (session_machine.cpp, link_timers.cpp,
// link_requests.cpp): starting its timers and building its frames. Only the
// link itself uses them.
#include <cstdint>
#include <string>
#include <string_view>

#include "ax25/link_record.h"
#include "ax25/session_machine.h"
#include "text/event_names.h"
#include "text/json.h"

namespace vyr {

// T1 from now for what needs timing: T1 for a frame awaiting its
// acknowledgement, the growing recovery wait for a poll awaiting its answer;
// stopped when nothing does (or the TNC link is down).
void arm_t1(LinkRecord& session, const SessionContext& context);

// The keep-alive looks at the idle time one check interval from now.
void start_keepalive(LinkRecord& session, const SessionContext& context);

// The watch repeats the SABM or DISC just sent, T1 from now.
void start_watch(LinkRecord& session, WatchKind kind, const SessionContext& context);

// Raises an event of the session (none for a quiet one) after the actions
// of the same step; and the one "session-disconnected".
void report(const LinkRecord& session, SessionOutput& out, std::string_view name, Json payload);
void report_disconnected(const LinkRecord& session, SessionOutput& out, std::string_view reason);

// A frame without information from the session's local address to its
// remote through its path; the monitor decodes it.
LinkFrame frame_to_remote(const LinkRecord& session, const SessionContext& context, std::uint8_t control,
                          bool command);

// An I-frame command carrying `payload` (line ends converted for sending).
std::vector<std::uint8_t> iframe_bytes(const LinkRecord& session, const SessionContext& context, std::uint8_t nr,
                                       std::uint8_t ns, std::string_view wire);

}  // namespace vyr
