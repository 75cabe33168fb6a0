#include "station/monitor.h"

namespace vyr {

void unproto_frame_event(const AppHost& host, const UnprotoFrame& frame) {
    host.emit_text(unproto_frame_event_name, unproto_frame_text(frame));
}

void monitor_received_frame(const AppHost& host, std::span<const std::uint8_t> bytes,
                            const std::optional<Ax25Frame>& frame) {
    unproto_frame_event(host, received_frame_entry(bytes, frame));
}

void echo_sent_bytes(const AppHost& host, std::span<const std::uint8_t> bytes) {
    if (auto row = sent_bytes_entry(bytes)) unproto_frame_event(host, *row);
}

void echo_sent_frame(const AppHost& host, const SentFrameParts& parts) {
    unproto_frame_event(host, sent_frame_entry(parts));
}

}  // namespace vyr
