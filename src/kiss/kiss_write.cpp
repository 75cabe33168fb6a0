/*
 * Encodes a frame and hands it to the link's writer. Data frames pass through the KissLink when
 * there is one, so its connected flag can refuse them; parameter frames go straight to the writer.
 */
#include "kiss/kiss_write.h"

#include "kiss/kiss_frame.h"
#include "kiss/kiss_link.h"

namespace vyr {

WriteResult kiss_write(Connection& conn, std::span<const std::uint8_t> frame) {
    KissBytes bytes;
    if (conn.kiss_link) {
        if (const auto err = conn.kiss_link->send_frame(frame))
            return WriteResult::failed("KISS link error: " + err->text());
        auto pending = conn.kiss_link->take_pending();
        bytes = pending ? std::move(*pending) : kiss_encode(frame);
    } else {
        bytes = kiss_encode(frame);
    }
    // Checked apart from the link object: losing the stream drops the writer but leaves kiss_link
    // in place, still accepting frames.
    if (!conn.writer) return WriteResult::failed(kNotConnectedToTnc);
    if (const auto err = conn.writer->write(bytes)) return WriteResult::failed("KISS write error: " + *err);
    return WriteResult::written();
}

WriteResult kiss_set_param(Connection& conn, std::uint8_t command, std::uint8_t value) {
    if (!conn.writer) return WriteResult::failed(kNotConnectedToTnc);
    if (const auto err = conn.writer->write(kiss_command_frame(command, value)))
        return WriteResult::failed("KISS cmd write error: " + *err);
    return WriteResult::written();
}

}  // namespace vyr
