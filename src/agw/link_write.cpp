#include "agw/link_write.h"

namespace vyr {

std::optional<std::string> agw_write(Connection& conn, std::span<const std::uint8_t> frame) {
    if (!conn.writer || !conn.writer->is_open()) return std::string("Not connected to TNC");
    if (auto err = conn.writer->write(frame)) return "Send failed: " + *err;
    return std::nullopt;
}

}  // namespace vyr
