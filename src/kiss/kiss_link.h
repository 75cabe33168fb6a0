#pragma once
// The KISS link object kept in a KISS Connection. kiss_write passes every
// outgoing frame through it; the receive loop deframes on its own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kiss/kiss_frame.h"

namespace vyr {

struct LinkError {
    enum class Kind { NotConnected, Io, Protocol };
    Kind kind = Kind::NotConnected;
    std::string detail;  // the system's or the protocol's text (Io, Protocol)

    // "link not connected", "link i/o: {}", "link protocol: {}".
    std::string text() const;
};

class KissLink {
public:
    // Built connected, both buffers empty.
    KissLink(std::string host, std::uint16_t port);

    // Stores host and port, marks connected, empties the receive buffer.
    void connect(std::string host, std::uint16_t port);
    // The pending output becomes the KISS encoding of the frame, replacing
    // whatever was still pending.
    std::optional<LinkError> send_frame(std::span<const std::uint8_t> frame);
    // Appends received bytes for drain_frames.
    void push_received(std::span<const std::uint8_t> bytes);
    // The complete frames in the receive buffer, in arrival order, each
    // without its command byte and unescaped; the bytes after the last FEND
    // stay for the next call.
    std::vector<KissBytes> drain_frames();
    void disconnect();
    // The pending output, left empty; none when there is nothing pending.
    std::optional<KissBytes> take_pending();

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    bool connected() const { return connected_; }

private:
    std::string host_;
    KissBytes receive_;
    KissBytes pending_;
    std::uint16_t port_ = 0;
    bool connected_ = true;
};

}  // namespace vyr
