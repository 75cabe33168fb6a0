/*
 * Turns what an AGWPE server says about channel traffic into monitor rows and operator lines.
 * agw_monitor_report picks heard_report or sent_report by frame kind; both read the header line
 * with the agw_monitor_ helpers, cut the payload from the raw bytes, let agw_netrom_text choose
 * the wording by PID and end in finish. agw_sent_row skips all parsing and fills a row from ready
 * pieces. Nothing is kept from one frame to the next.
 */
#include "agw/monitor_event.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "agw/monitor_text.h"
#include "agw/text_scan.h"
#include "text/packet_text.h"
#include "ax25/ax25.h"
#include "ax25/monitor_text.h"
#include "ax25/netrom.h"
#include "text/upper_case.h"
#include "text/utf8.h"

namespace vyr {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Up to the first LF, without the LF and a CR just before it.
std::string_view first_line(std::string_view text) {
    // Without an LF, find returns npos and substr takes the whole text.
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The server's pid text overrides the header byte for the two PIDs that
// change how the information is shown.
std::uint8_t effective_pid(std::uint8_t header_pid, std::string_view pid_text) {
    // agw_monitor_pid has already upper-cased the text, so "pid=cf" matches too. An empty or
    // different text leaves the header byte in force.
    if (pid_text == "F0") return pid_no_layer3;
    if (pid_text == "CF") return pid_netrom;
    return header_pid;
}

// The word after "ctl " in an 'S' frame's first line, or "S".
std::string supervisory_name(std::string_view line) {
    const auto at = line.find("ctl ");
    if (at != std::string_view::npos) {
        // "ctl rr P" gives "RR"; with nothing after "ctl " the result stays "S".
        const auto words = agw_text::split_white_space(line.substr(at + 4));
        if (!words.empty()) return upper_case(words.front());
    }
    return "S";
}

// The control name when the header gives none. Returned whole rather than
// assigned from a literal in place: g++ 12 at -O3 reports a false -Wrestrict
// in the inlined string copy of that assignment.
std::string control_by_kind(char kind, std::string_view line) {
    if (kind == 'I') return std::string(1, 'I');
    if (kind == 'U') return std::string("UI");
    return supervisory_name(line);
}

// The information split into lines (a final LF starts no empty line), each
// shown without its port prefix.
std::string display_text(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        const bool has_lf = end != std::string_view::npos;
        if (!has_lf) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (has_lf && line.ends_with('\r')) line.remove_suffix(1);
        // The flag decides, not whether out is empty, so a blank first line is kept: "\nA" stays
        // two lines.
        if (!first) out += '\n';
        out += agw_monitor_line(line);
        first = false;
        // A last line without LF sets pos to the text's size, which ends the loop.
        pos = has_lf ? end + 1 : end;
    }
    return out;
}

// A 'T' frame without a recognisable header line: what follows the last
// "]" (the time stamp), else everything, up to the first NUL.
std::vector<std::uint8_t> sent_payload_fallback(std::span<const std::uint8_t> data) {
    auto start = data.begin();
    const auto bracket = std::find(data.rbegin(), data.rend(), std::uint8_t{']'});
    // The base of a reverse iterator is one past the element it names, so the payload starts just
    // after the "]".
    if (bracket != data.rend()) start = bracket.base();
    return {start, std::find(start, data.end(), std::uint8_t{0})};
}

// The shared end of both reports. len goes only into the radio header, and the callers measure it
// differently: heard_report counts the shown text, sent_report the payload bytes. The path also
// appears only there; digis stays empty.
UnprotoFrame finish(const AgwFrame& frame, const std::string& via, const AgwPayloadText& shown,
                        std::size_t len, bool sent) {
    UnprotoFrame r;
    r.source = agw_display_call(frame.call_from);
    r.dest = agw_display_call(frame.call_to);
    r.info = shown.info;
    // For example "N0CALL-7>APRS: Hello".
    r.formatted = r.source + ">" + r.dest + ": " + r.info;
    r.frame_type = shown.frame_type;
    r.radio_header =
        radio_header(RadioHeaderForm::Agw, r.source, r.dest, via, shown.frame_type + " pid=" + shown.pid_text, len);
    r.sent = sent;
    return r;
}

UnprotoFrame heard_report(const AgwFrame& frame) {
    const std::string text = utf8_lossy(as_text(frame.data));
    // line is a view into text, so text must live as long as line is used, here until
    // control_by_kind.
    const std::string_view line = first_line(text);
    const std::string header = agw_monitor_strip_port(line);
    std::string via, pid_text, control;
    // Without a recognised header the three fields stay empty: the PID then comes from the frame
    // header and the control name from the frame kind.
    if (header.starts_with("Fm ")) {
        via = agw_monitor_via(header);
        pid_text = agw_monitor_pid(header);
        control = agw_monitor_control(header);
    }
    // Cut from the raw bytes, not from text: utf8_lossy replaces invalid sequences, which would
    // spoil a binary NET/ROM payload. Data without a line end is taken whole.
    const std::vector<std::uint8_t> payload = agw_monitor_payload(frame.data).value_or(frame.data);
    if (control.empty()) control = control_by_kind(frame.kind, line);
    const std::uint8_t pid = effective_pid(frame.pid, pid_text);
    const std::string shown_text = display_text(utf8_lossy(as_text(payload)));
    const AgwPayloadText shown = agw_netrom_text(payload, shown_text, pid, control);
    return finish(frame, via, shown, shown_text.size(), false);
}

// Differs from heard_report in that the kind 'T' does not tell the frame type, so a missing
// control name stays empty. The payload is also shown without display_text, which leaves port
// prefixes inside it alone.
UnprotoFrame sent_report(const AgwFrame& frame) {
    const std::string text = utf8_lossy(as_text(frame.data));
    const std::string header = agw_monitor_strip_port(first_line(text));
    const std::string via = header.starts_with("Fm ") ? agw_monitor_via(header) : std::string();
    const std::string pid_text = agw_monitor_pid(header);
    const std::string control = agw_monitor_control(header);
    const std::uint8_t pid = effective_pid(frame.pid, pid_text);
    const std::vector<std::uint8_t> payload =
        agw_monitor_payload(frame.data).value_or(sent_payload_fallback(frame.data));
    const AgwPayloadText shown = agw_netrom_text(payload, utf8_lossy(as_text(payload)), pid, control);
    return finish(frame, via, shown, payload.size(), true);
}

}  // namespace

std::string agw_display_call(std::string_view call_text) {
    const auto [callsign, ssid] = parse_callsign(agw_text::trim(call_text));
    return callsign_text(callsign, ssid);
}

std::string agw_monitor_line(std::string_view line) {
    const std::string_view trimmed = agw_text::trim(line);
    const auto colon = trimmed.find(':');
    // A missing colon gives npos, which fails the upper bound. "1:Hello" becomes "Hello", while
    // "1234:x" has its colon at 4 and stays whole. Unlike agw_monitor_strip_port, this does not
    // ask for "Fm " after the prefix.
    if (colon >= 1 && colon <= 3 &&
        std::all_of(trimmed.begin(), trimmed.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(agw_text::trim(trimmed.substr(colon + 1)));
    return std::string(trimmed);
}

AgwPayloadText agw_netrom_text(std::span<const std::uint8_t> payload, std::string_view text, std::uint8_t pid,
                               std::string_view control) {
    // For NET/ROM both text and control are ignored: the row shows the decoded packet, or a hex
    // dump when decoding fails, so the payload is never dropped.
    if (pid == pid_netrom) {
        auto decoded = decode_netrom(payload);
        std::string info = decoded ? std::move(decoded->text) : "[NET/ROM] " + hex_dump(payload);
        return {std::move(info), "CF(NET/ROM)", "NET/ROM"};
    }
    std::string pid_text = "F0(Text)";
    if (pid != pid_no_layer3) {
        // Two digits and the closing NUL; a one-byte PID never needs more. PID 0x08 gives "08".
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", pid);
        pid_text = hex;
    }
    return {std::string(agw_text::trim(text)), std::move(pid_text), std::string(control)};
}

std::optional<std::string> agw_registered_message(const AgwFrame& frame) {
    // A first data byte of 1 means accepted. The empty test must come first, since front() on an
    // empty vector is undefined.
    if (frame.data.empty() || frame.data.front() != 1) return std::nullopt;
    return "AGW registered: " + std::string(agw_text::trim(frame.call_from));
}

std::string agw_error_message(const AgwFrame& frame) {
    return "AGW: " + utf8_lossy(as_text(frame.data));
}

std::optional<UnprotoFrame> agw_monitor_report(const AgwFrame& frame) {
    switch (frame.kind) {
        case 'I':
        case 'S':
        case 'U':
            return heard_report(frame);
        case 'T':
            return sent_report(frame);
        default:
            return std::nullopt;
    }
}

// The strings are stored as given, without the upper-casing or trimming that parsed rows get. They
// are taken by value and moved, so a caller that hands over temporaries pays for no copy.
UnprotoFrame agw_sent_row(std::string source, std::string dest, std::string info, std::string formatted,
                          std::string frame_type, std::vector<std::string> digis, std::string radio_header) {
    UnprotoFrame row;
    row.source = std::move(source);
    row.dest = std::move(dest);
    row.info = std::move(info);
    row.formatted = std::move(formatted);
    row.frame_type = std::move(frame_type);
    row.digis = std::move(digis);
    row.radio_header = std::move(radio_header);
    row.sent = true;
    return row;
}

}  // namespace vyr
