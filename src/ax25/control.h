#pragma once
// The control field of a modulo-8 AX.25 frame: the one place its bits are
// spelled. Everything that reads a control byte (the link, the monitor,
// the listeners) reads it through `decode_control`; everything
// that builds one builds it with the `ctl_*` functions below.
#include <cstdint>

namespace vyr {

// Sequence numbers count modulo 8.
constexpr std::uint8_t next_seq(std::uint8_t x) { return static_cast<std::uint8_t>((x + 1) & 7); }

inline constexpr std::uint8_t kPollFinal = 0x10;  // P in a command, F in a response

enum class FrameFormat : std::uint8_t {
    Information,   // bit 0 clear
    Supervisory,   // bits 1-0 = 01
    Unnumbered,    // bits 1-0 = 11
};

// Supervisory frames: the low four bits.
enum class Supervisory : std::uint8_t { RR = 0x01, RNR = 0x05, REJ = 0x09, SREJ = 0x0D };

// Unnumbered frames: the control byte without P/F.
enum class Unnumbered : std::uint8_t {
    UI = 0x03,
    DM = 0x0F,
    SABM = 0x2F,
    DISC = 0x43,
    UA = 0x63,
    SABME = 0x6F,
    FRMR = 0x87,
    XID = 0xAF,
};

// One control byte taken apart.
struct Control {
    FrameFormat format = FrameFormat::Information;
    std::uint8_t type = 0;  // Supervisory or Unnumbered value; 0 for I-frames
    bool pf = false;
    std::uint8_t nr = 0;    // I and S frames
    std::uint8_t ns = 0;    // I frames

    constexpr bool is_i() const { return format == FrameFormat::Information; }
    constexpr bool is_s() const { return format == FrameFormat::Supervisory; }
    constexpr bool is_u() const { return format == FrameFormat::Unnumbered; }
    constexpr bool is(Supervisory t) const { return is_s() && type == static_cast<std::uint8_t>(t); }
    constexpr bool is(Unnumbered t) const { return is_u() && type == static_cast<std::uint8_t>(t); }
};

constexpr Control decode_control(std::uint8_t c) {
    Control out;
    out.pf = (c & kPollFinal) != 0;
    if ((c & 0x01) == 0) {
        out.format = FrameFormat::Information;
        out.nr = static_cast<std::uint8_t>((c >> 5) & 7);
        out.ns = static_cast<std::uint8_t>((c >> 1) & 7);
    } else if ((c & 0x03) == 0x01) {
        out.format = FrameFormat::Supervisory;
        out.type = static_cast<std::uint8_t>(c & 0x0F);
        out.nr = static_cast<std::uint8_t>((c >> 5) & 7);
    } else {
        out.format = FrameFormat::Unnumbered;
        out.type = static_cast<std::uint8_t>(c & ~kPollFinal);
    }
    return out;
}

constexpr std::uint8_t ctl_unnumbered(Unnumbered type, bool pf) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | (pf ? kPollFinal : 0));
}
constexpr std::uint8_t ctl_supervisory(Supervisory type, std::uint8_t nr, bool pf) {
    return static_cast<std::uint8_t>(((nr & 7) << 5) | (pf ? kPollFinal : 0) | static_cast<std::uint8_t>(type));
}
constexpr std::uint8_t ctl_iframe(std::uint8_t nr, std::uint8_t ns) {
    return static_cast<std::uint8_t>(((nr & 7) << 5) | ((ns & 7) << 1));
}

// The control bytes the station builds.
inline constexpr std::uint8_t ctl_ui_poll = ctl_unnumbered(Unnumbered::UI, true);
inline constexpr std::uint8_t ctl_sabm_poll = ctl_unnumbered(Unnumbered::SABM, true);
inline constexpr std::uint8_t ctl_disc_poll = ctl_unnumbered(Unnumbered::DISC, true);
inline constexpr std::uint8_t ctl_ua_final = ctl_unnumbered(Unnumbered::UA, true);
inline constexpr std::uint8_t ctl_dm_final = ctl_unnumbered(Unnumbered::DM, true);
constexpr std::uint8_t ctl_dm(bool f) { return ctl_unnumbered(Unnumbered::DM, f); }
constexpr std::uint8_t ctl_rr(std::uint8_t nr, bool pf) { return ctl_supervisory(Supervisory::RR, nr, pf); }
constexpr std::uint8_t ctl_rr_poll(std::uint8_t nr) { return ctl_rr(nr, true); }
constexpr std::uint8_t ctl_rnr(std::uint8_t nr, bool pf) { return ctl_supervisory(Supervisory::RNR, nr, pf); }
constexpr std::uint8_t ctl_rej(std::uint8_t nr, bool pf) { return ctl_supervisory(Supervisory::REJ, nr, pf); }

// I-frames and UI frames carry a PID byte.
constexpr bool control_has_pid(std::uint8_t control) {
    const auto c = decode_control(control);
    return c.is_i() || c.is(Unnumbered::UI);
}

}  // namespace vyr
