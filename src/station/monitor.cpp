#include "station/monitor.h"

namespace vyr {

namespace {

class UnprotoFramePayload final : public DeferredPayload {
public:
    explicit UnprotoFramePayload(UnprotoFrame frame) : frame_(std::move(frame)) {}
    std::string text() const override { return unproto_frame_text(frame_); }
    std::size_t text_size_bound() const override { return unproto_frame_text_bound(frame_); }

private:
    UnprotoFrame frame_;
};

}  // namespace

void unproto_frame_event(const AppHost& host, UnprotoFrame frame) {
    host.emit_deferred(events::unproto_frame, std::make_shared<const UnprotoFramePayload>(std::move(frame)));
}

void monitor_received_frame(const AppHost& host, std::span<const std::uint8_t> bytes,
                            const std::optional<Ax25Frame>& frame) {
    unproto_frame_event(host, received_frame_entry(bytes, frame));
}

void echo_sent_bytes(const AppHost& host, std::span<const std::uint8_t> bytes) {
    if (auto row = sent_bytes_entry(bytes)) unproto_frame_event(host, std::move(*row));
}

void echo_sent_frame(const AppHost& host, const SentFrameParts& parts) {
    unproto_frame_event(host, sent_frame_entry(parts));
}

}  // namespace vyr
