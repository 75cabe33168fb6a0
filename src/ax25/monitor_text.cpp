#include "ax25/monitor_text.h"


#include "text/packet_text.h"
#include "text/upper_case.h"
#include "text/utf8.h"

namespace vyr {
namespace {

std::string hex2(std::uint8_t b) { return hex_dump(std::span(&b, 1)); }

}  // namespace

std::string control_name(std::uint8_t control) {
    const char* mark = (control & 0x10) ? "+" : "-";
    const int nr = (control >> 5) & 7;
    const int ns = (control >> 1) & 7;
    if ((control & 0x01) == 0) return "I" + std::to_string(ns) + std::to_string(nr) + mark;
    if ((control & 0x03) == 0x01) {
        static constexpr const char* names[] = {"RR", "RNR", "REJ", "SREJ"};
        return names[(control >> 2) & 3] + std::to_string(nr) + mark;
    }
    const char* name = "?";
    switch (control & 0xEF) {
    case 0x03: name = "UI"; break;
    case 0x2F: name = "SABM"; break;
    case 0x6F: name = "SABME"; break;
    case 0x43: name = "DISC"; break;
    case 0x0F: name = "DM"; break;
    case 0x63: name = "UA"; break;
    case 0x87: name = "FRMR"; break;
    case 0xAF: name = "XID"; break;
    default: break;
    }
    return std::string(name) + mark;
}

std::string callsign_text(std::string_view callsign, std::uint8_t ssid) {
    auto text = upper_case(callsign);
    if (ssid != 0) text += "-" + std::to_string(ssid);
    return text;
}

std::string format_callsign(std::string_view callsign, std::uint8_t ssid, bool repeated) {
    std::string text(callsign);
    if (ssid != 0) text += "-" + std::to_string(ssid);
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
    if (is_valid_utf8(raw)) return std::string(raw);
    std::string out;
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
    const std::string extra = control_name.starts_with('?') ? " " + hex2(control) : std::string();
    const auto path = via_text(via);
    std::string out = "radio: fm " + std::string(from) + " to " + std::string(to);
    if (!path.empty()) out += " " + path;
    out += " ctl " + std::string(control_name) + extra + pid_part + " len " +
           std::to_string(info_len);
    return out;
}

}  // namespace vyr
