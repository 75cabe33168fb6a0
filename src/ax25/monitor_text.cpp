/*
 * Turns the parts of a decoded frame into the strings a monitor entry shows. Control bytes become
 * short names, addresses become call texts with or without a repeat mark, and information bytes
 * become valid UTF-8. radio_header_line joins these into one line and expects the name that
 * control_name gave for the same control byte. The functions share no state.
 */
#include "ax25/monitor_text.h"

#include "text/packet_text.h"
#include "text/upper_case.h"
#include "text/utf8.h"

namespace vyr {
namespace {

std::string hex2(std::uint8_t b) { return hex_dump(std::span(&b, 1)); }

}  // namespace

std::string control_name(std::uint8_t control) {
    const auto c = decode_control(control);
    const char* mark = c.pf ? "+" : "-";
    // N(S) comes before N(R), one digit each, so the two need no separator.
    if (c.is_i()) return "I" + std::to_string(c.ns) + std::to_string(c.nr) + mark;
    if (c.is_s()) {
        // Two bits tell the supervisory types apart, so what is none of the three tested below is
        // SREJ.
        const char* name = "SREJ";
        if (c.is(Supervisory::RR)) name = "RR";
        else if (c.is(Supervisory::RNR)) name = "RNR";
        else if (c.is(Supervisory::REJ)) name = "REJ";
        return name + std::to_string(c.nr) + mark;
    }
    // An unknown type keeps the "?", which radio_header_line looks for to add the raw byte.
    const char* name = "?";
    switch (static_cast<Unnumbered>(c.type)) {
    case Unnumbered::UI: name = "UI"; break;
    case Unnumbered::SABM: name = "SABM"; break;
    case Unnumbered::SABME: name = "SABME"; break;
    case Unnumbered::DISC: name = "DISC"; break;
    case Unnumbered::DM: name = "DM"; break;
    case Unnumbered::UA: name = "UA"; break;
    case Unnumbered::FRMR: name = "FRMR"; break;
    case Unnumbered::XID: name = "XID"; break;
    default: break;
    }
    return std::string(name) + mark;
}

std::string callsign_text(std::string_view callsign, std::uint8_t ssid) {
    return call_with_ssid(upper_case(callsign), ssid);
}

std::string format_callsign(std::string_view callsign, std::uint8_t ssid, bool repeated) {
    auto text = call_with_ssid(callsign, ssid);
    if (repeated) text += '*';
    return text;
}

std::vector<std::string> digi_texts(std::span<const Ax25Address> via) {
    std::vector<std::string> out;
    out.reserve(via.size());
    for (const auto& d : via) out.push_back(format_callsign(d.callsign, d.ssid, d.repeated));
    return out;
}

std::string via_text(std::span<const Ax25Address> via) {
    if (via.empty()) return {};
    std::string out = "via";
    for (const auto& d : via) {
        out += ' ';
        out += format_callsign(d.callsign, d.ssid, d.repeated);
    }
    return out;
}

std::string info_text(std::span<const std::uint8_t> info) {
    const std::string_view raw(reinterpret_cast<const char*>(info.data()), info.size());
    // The check covers the whole field: one bad byte sends all of it through the loop below, where
    // a valid two-byte character also turns into two dots.
    if (is_valid_utf8(raw)) return std::string(raw);
    std::string out;
    // A dot takes two bytes in UTF-8, so twice the input is the most that can be needed.
    out.reserve(info.size() * 2);
    for (auto b : info) {
        if ((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r')
            out += static_cast<char>(b);
        else
            out += "\xC2\xB7";  // U+00B7 middle dot
    }
    return out;
}

std::string radio_header_line(std::string_view from, std::string_view to,
                              std::span<const Ax25Address> via, std::string_view control_name,
                              std::uint8_t control, std::uint8_t pid, std::size_t info_len) {
    std::string pid_part;
    if (control_has_pid(control))
        pid_part = pid == pid_no_layer3 ? " pid=F0(Text)" : " pid=" + hex2(pid);
    // The name alone would not tell unknown controls apart, hence the byte in hex.
    const std::string extra = control_name.starts_with('?') ? " " + hex2(control) : std::string();
    return radio_header(RadioHeaderForm::Kiss, from, to, via_text(via), {control_name, extra, pid_part}, info_len);
}

}  // namespace vyr
