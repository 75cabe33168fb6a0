#include "ax25/unproto_frame.h"

#include "text/json_string.h"
#include "text/packet_text.h"
#include "ax25/monitor_text.h"
#include "ax25/netrom.h"
#include "text/upper_case.h"
#include "text/utf8.h"

namespace vyr {
namespace {

std::string summary(std::string_view source, std::string_view dest, std::string_view body) {
    return std::string(source) + ">" + std::string(dest) + ": " + std::string(body);
}

UnprotoFrame netrom_entry(std::span<const std::uint8_t> bytes, const Ax25Frame& frame) {
    UnprotoFrame row;
    row.source = callsign_text(frame.source, frame.source_ssid);
    row.dest = callsign_text(frame.dest, frame.dest_ssid);
    const auto path = via_text(frame.via);
    row.radio_header = radio_header(RadioHeaderForm::Kiss, row.source, row.dest, path,
                                    {"NET/ROM pid=", hex_dump(std::span(&frame.pid, 1)), "(NET/ROM)"},
                                    frame.info.size());
    if (auto decoded = decode_netrom(frame.info))
        row.info = std::move(decoded->text);
    else
        row.info = "[NET/ROM] " + hex_dump(frame.info);
    row.formatted = row.info;
    row.frame_type = "NET/ROM";
    row.digis = digi_texts(frame.via);
    row.raw_kiss_data = hex_dump(bytes);
    return row;
}

// Source, dest, control name, info text and header as the monitor shows
// them for any decoded AX.25 frame.
UnprotoFrame ax25_entry(std::span<const std::uint8_t> bytes, const Ax25Frame& frame) {
    UnprotoFrame row;
    row.source = callsign_text(frame.source, frame.source_ssid);
    row.dest = callsign_text(frame.dest, frame.dest_ssid);
    row.frame_type = control_name(frame.control);
    row.info = info_text(frame.info);
    row.radio_header = radio_header_line(row.source, row.dest, frame.via, row.frame_type,
                                         frame.control, frame.pid, frame.info.size());
    row.digis = digi_texts(frame.via);
    row.raw_kiss_data = hex_dump(bytes);
    return row;
}

}  // namespace

std::string unproto_frame_text(const UnprotoFrame& frame) {
    // Written directly in the order of its keys instead of built as a JSON
    // value and dumped: this runs for every frame heard on the channel.
    std::string out;
    out.reserve(160 + frame.info.size() + frame.formatted.size() + frame.radio_header.size() +
                frame.raw_kiss_data.size());
    out += "{\"dest\":";
    append_json_string(out, frame.dest);
    out += ",\"digis\":[";
    for (std::size_t i = 0; i < frame.digis.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, frame.digis[i]);
    }
    out += "],\"formatted\":";
    append_json_string(out, frame.formatted);
    out += ",\"frame_type\":";
    append_json_string(out, frame.frame_type);
    out += ",\"info\":";
    append_json_string(out, frame.info);
    out += ",\"radio_header\":";
    append_json_string(out, frame.radio_header);
    out += ",\"raw_kiss_data\":";
    append_json_string(out, frame.raw_kiss_data);
    out += frame.sent ? ",\"sent\":true" : ",\"sent\":false";
    out += ",\"source\":";
    append_json_string(out, frame.source);
    out += '}';
    return out;
}

namespace {

// The keys and punctuation: the text of a row whose seven texts are empty,
// less their quotes.
std::size_t row_punctuation_bytes() {
    static const std::size_t fixed = unproto_frame_text(UnprotoFrame{}).size() - 7 * 2;
    return fixed;
}

}  // namespace

std::size_t unproto_frame_text_bound(const UnprotoFrame& frame) {
    std::size_t bytes = row_punctuation_bytes();
    for (const auto* text : {&frame.source, &frame.dest, &frame.info, &frame.formatted, &frame.frame_type,
                             &frame.radio_header, &frame.raw_kiss_data})
        bytes += json_string_size_bound(*text);
    for (const auto& digi : frame.digis) bytes += json_string_size_bound(digi);
    if (!frame.digis.empty()) bytes += frame.digis.size() - 1;  // the commas between them
    return bytes;
}

std::size_t received_frame_text_bound(std::span<const std::uint8_t> bytes, const std::optional<Ax25Frame>& frame) {
    const auto n = bytes.size();
    // A RAW row: three hex dumps of 3n - 1 bytes (never escaped) and short
    // fixed texts.
    if (!frame) return row_punctuation_bytes() + 9 * n + 32;
    // A text written as JSON takes its quotes and at most 6 bytes a byte.
    // With i bytes of information and v digipeaters: source and dest at
    // most 9 bytes each, the control's name at most 16, the information i
    // (or 2i as U+00B7 middle dots, never escaped), the summary 21 more than
    // a body of the information or of at most 18, the header at most 98 and
    // 11 a digipeater, each digipeater at most 10 and a comma, the hex dump
    // 3n - 1, never escaped.
    const auto i = frame->info.size();
    const auto v = frame->via.size();
    return row_punctuation_bytes() + 1040 + 12 * i + 3 * n + 129 * v;
}

UnprotoFrame received_frame_entry(std::span<const std::uint8_t> bytes,
                                  const std::optional<Ax25Frame>& frame) {
    if (!frame) {
        UnprotoFrame row;
        const auto hex = hex_dump(bytes);
        row.source = "?";
        row.dest = "?";
        row.info = hex;
        row.formatted = "[RAW] " + hex;
        row.frame_type = "RAW";
        row.raw_kiss_data = hex;
        return row;
    }
    if (frame->pid == pid_netrom) return netrom_entry(bytes, *frame);

    auto row = ax25_entry(bytes, *frame);
    const auto control = decode_control(frame->control);
    if (control.is_i()) {
        const auto body = row.info.empty()
                              ? "[I N(S)=" + std::to_string(control.ns) + " N(R)=" + std::to_string(control.nr) + "]"
                              : row.info;
        row.formatted = summary(row.source, row.dest, body);
    } else if (control.is(Unnumbered::UI)) {
        row.formatted = summary(row.source, row.dest, row.info);
    } else {
        row.formatted = summary(row.source, row.dest, "[" + row.frame_type + "]");
        row.info.clear();
    }
    return row;
}

std::optional<UnprotoFrame> sent_bytes_entry(std::span<const std::uint8_t> bytes) {
    const auto frame = parse_ax25_frame(bytes);
    if (!frame) return std::nullopt;
    auto row = ax25_entry(bytes, *frame);
    row.formatted = summary(row.source, row.dest,
                            row.info.empty() ? "[" + row.frame_type + "]" : row.info);
    row.sent = true;
    return row;
}

UnprotoFrame sent_frame_entry(const SentFrameParts& parts) {
    UnprotoFrame row;
    row.source = callsign_text(parts.source, parts.source_ssid);
    row.dest = callsign_text(parts.dest, parts.dest_ssid);
    row.radio_header = radio_header(RadioHeaderForm::Kiss, row.source, row.dest, format_via(parts.digis),
                                    {parts.control, parts.extra.empty() ? "" : " ", parts.extra}, parts.info_len);
    row.info = std::string(parts.info);
    row.formatted = summary(row.source, row.dest,
                            parts.info.empty() ? "[" + std::string(parts.control) + "]" : row.info);
    row.frame_type = std::string(parts.frame_type);
    row.digis.assign(parts.digis.begin(), parts.digis.end());
    row.raw_kiss_data = hex_dump(parts.bytes);
    row.sent = true;
    return row;
}

}  // namespace vyr
