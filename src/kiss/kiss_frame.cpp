/*
 * Converts between raw frames and KISS bytes. Escaping replaces each FEND or FESC in the data by a
 * two-byte pair, so a bare FEND on the wire can only be a frame border. Both encoders share
 * append_escaped; both decoders share one loop.
 */
#include "kiss/kiss_frame.h"

namespace vyr {

namespace {

void append_escaped(KissBytes& out, std::uint8_t b) {
    if (b == kiss::FEND) {
        out.push_back(kiss::FESC);
        out.push_back(kiss::TFEND);
    } else if (b == kiss::FESC) {
        out.push_back(kiss::FESC);
        out.push_back(kiss::TFESC);
    } else {
        out.push_back(b);
    }
}

}  // namespace

KissBytes kiss_encode(std::span<const std::uint8_t> frame) {
    KissBytes out;
    // Room for the three framing bytes and about one escape in eight; 64 bytes reserve 76, and
    // more escapes merely reallocate.
    out.reserve(frame.size() + frame.size() / 8 + 4);
    out.push_back(kiss::FEND);
    out.push_back(kiss::CMD_DATA);
    for (const auto b : frame) append_escaped(out, b);
    out.push_back(kiss::FEND);
    return out;
}

KissBytes kiss_command_frame(std::uint8_t command, std::uint8_t value) {
    KissBytes out{kiss::FEND, static_cast<std::uint8_t>(command & 0x0F)};
    append_escaped(out, value);
    out.push_back(kiss::FEND);
    return out;
}

void kiss_unescape_into(std::span<const std::uint8_t> bytes, KissBytes& out) {
    // Cleared before reading, so the input must not be a view of this same buffer.
    out.clear();
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = bytes[i];
        if (b == kiss::FEND) continue;
        if (b != kiss::FESC) {
            out.push_back(b);
            continue;
        }
        if (i + 1 >= bytes.size()) break;
        // The byte after FESC is consumed whatever it is: DB DB DC gives just DC, not an unescaped
        // C0.
        const auto next = bytes[++i];
        if (next == kiss::TFEND)
            out.push_back(kiss::FEND);
        else if (next == kiss::TFESC)
            out.push_back(kiss::FESC);
    }
}

KissBytes kiss_unescape(std::span<const std::uint8_t> bytes) {
    KissBytes out;
    kiss_unescape_into(bytes, out);
    return out;
}

}  // namespace vyr
