/*
 * Refuses a frame when the link has no open writer, else hands it over and wraps any error.
 */
#include "agw/link_write.h"

namespace vyr {

WriteResult agw_write(Connection& conn, std::span<const std::uint8_t> frame) {
    if (!conn.writer || !conn.writer->is_open()) return WriteResult::failed(kNotConnectedToTnc);
    if (auto err = conn.writer->write(frame)) return WriteResult::failed("Send failed: " + *err);
    return WriteResult::written();
}

}  // namespace vyr
