#include "station/monitor.h"

#include <vector>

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

// A frame heard, kept as its bytes: its row is decoded and made only when
// the event is first read, so a frame nobody watches costs a copy of its
// bytes. NET/ROM rows are made at once (their decoded text has no bound
// known from the bytes).
class ReceivedFramePayload final : public DeferredPayload {
public:
    ReceivedFramePayload(std::span<const std::uint8_t> bytes, const std::optional<Ax25Frame>& frame)
        : bytes_(bytes.begin(), bytes.end()), bound_(received_frame_text_bound(bytes, frame)) {}
    std::string text() const override {
        return unproto_frame_text(received_frame_entry(bytes_, parse_ax25_frame(bytes_)));
    }
    std::size_t text_size_bound() const override { return bound_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bound_;
};

}  // namespace

void unproto_frame_event(const AppHost& host, UnprotoFrame frame) {
    host.emit_deferred(events::unproto_frame, std::make_shared<const UnprotoFramePayload>(std::move(frame)));
}

void monitor_received_frame(const AppHost& host, std::span<const std::uint8_t> bytes,
                            const std::optional<Ax25Frame>& frame) {
    if (frame && frame->pid == pid_netrom) return unproto_frame_event(host, received_frame_entry(bytes, frame));
    host.emit_deferred(events::unproto_frame, std::make_shared<const ReceivedFramePayload>(bytes, frame));
}

void echo_sent_bytes(const AppHost& host, std::span<const std::uint8_t> bytes) {
    if (auto row = sent_bytes_entry(bytes)) unproto_frame_event(host, std::move(*row));
}

void echo_sent_frame(const AppHost& host, const SentFrameParts& parts) {
    unproto_frame_event(host, sent_frame_entry(parts));
}

}  // namespace vyr
