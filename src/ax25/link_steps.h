#pragma once
// Steps the link's transitions share (session_machine.cpp, link_timers.cpp,
// link_requests.cpp, link_end.cpp): starting its timers, reporting, ending a
// link and building its frames. Only the link itself uses them.
#include <cstdint>
#include <string>
#include <string_view>

#include "ax25/link_record.h"
#include "ax25/link_output.h"
#include "text/event_names.h"
#include "text/json.h"

namespace vyr {

// T1 from now for what needs timing: T1 for a frame awaiting its
// acknowledgement, the growing recovery wait for a poll awaiting its answer;
// stopped when nothing does (or the TNC is not connected).
void arm_t1(LinkRecord& session, const SessionContext& context);

// The keep-alive looks at the idle time one check interval from now.
void start_keepalive(LinkRecord& session, const SessionContext& context);

// The watch repeats the SABM or DISC just sent, T1 from now.
void start_watch(LinkRecord& session, WatchKind kind, const SessionContext& context);

// Raises an event of the session (none for a quiet one) where the output
// takes its reports (SessionOutput::report_at); and the one
// "session-disconnected".
void report(const LinkRecord& session, SessionOutput& out, std::string_view name, Json payload);
void report_disconnected(const LinkRecord& session, SessionOutput& out, std::string_view reason);

// What ending a link clears beyond the state and the frame in flight. A
// peer's answer to our DISC clears the link variables and the remote (the
// tab is free again); T1's give-up of an incoming session frees its slot at
// once. Every other end keeps them, for the frames that may still come (a
// repeated DISC is answered DM). The watch's give-up leaves the keep-alive
// to end at its next look, as a keep-alive does that finds the session no
// longer "Connected"; every other end stops it at once. An end the
// operator knows of otherwise raises no "session-disconnected": a tab's
// link a new connect replaces, a link torn down with its TNC.
struct DisconnectCleanup {
    bool clear_link = false;
    bool release_slot = false;
    bool keepalive_ends_itself = false;
    bool told_otherwise = false;
};

// The one way into "Disconnected", with its "session-disconnected".
void enter_disconnected(LinkRecord& session, SessionOutput& out, std::string_view reason, DisconnectCleanup cleanup);

// A frame without information from the session's local address to its
// remote through its path; the monitor decodes it.
LinkFrame frame_to_remote(const LinkRecord& session, const SessionContext& context, std::uint8_t control,
                          bool command);

// An I-frame command carrying `payload` (line ends converted for sending).
std::vector<std::uint8_t> iframe_bytes(const LinkRecord& session, const SessionContext& context, std::uint8_t nr,
                                       std::uint8_t ns, std::string_view wire);

}  // namespace vyr
