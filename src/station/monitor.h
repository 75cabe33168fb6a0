#pragma once
// Raising "unproto-frame" for every frame heard or sent: on a KISS link from
// the frame itself, over AGWPE from the rows the server's monitor text gives
// (agw/monitor_event.h). None of these waits or takes a lock, so callers may
// hold a Connection's lock.
#include <cstdint>
#include <optional>
#include <span>

#include "station/host.h"
#include "text/event_names.h"
#include "ax25/unproto_frame.h"
#include "ax25/ax25.h"

namespace vyr {

// The row is kept as it is and written as JSON only when something reads
// the event (see DeferredPayload).
void unproto_frame_event(const AppHost& host, UnprotoFrame frame);

// Run first for every received frame; `frame` is the decode of `bytes`.
void monitor_received_frame(const AppHost& host, std::span<const std::uint8_t> bytes,
                            const std::optional<Ax25Frame>& frame);

// A frame the station has just sent (RR, REJ, DM, UA, SABM, DISC, I); nothing
// is raised when the bytes do not decode.
void echo_sent_bytes(const AppHost& host, std::span<const std::uint8_t> bytes);

// A frame a command or the beacon built from these parts and sent.
void echo_sent_frame(const AppHost& host, const SentFrameParts& parts);

}  // namespace vyr
