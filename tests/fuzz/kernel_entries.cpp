// The decoders that see bytes from the air on a KISS link: the frame decoder,
// the monitor row built from it (serialised as the event would be) and the
// NET/ROM decoder; plus the encoder, which takes operator text.
#include <stdexcept>

#include "ax25/unproto_frame.h"
#include "fuzz/fuzz_entries.h"
#include "ax25/ax25.h"
#include "ax25/netrom.h"
#include "text/utf8.h"

namespace vyr::fuzz {
namespace {

void serialise(std::string_view entry, const UnprotoFrame& row, Input input) {
    try {
        // The payload is written by hand: it must be JSON, and exactly the
        // text the JSON library would write for the same value.
        const auto text = unproto_frame_text(row);
        if (Json::parse(text).dump() != text) fuzz_fail(entry, "payload is not the library's own text", input);
        // The replay counts rows nobody has read yet by this bound.
        if (text.size() > unproto_frame_text_bound(row)) fuzz_fail(entry, "payload is longer than its bound", input);
    } catch (const std::exception& e) {
        fuzz_fail(entry, e.what(), input);
    }
}

void frame_decoder(Input input) {
    const auto frame = parse_ax25_frame(input);
    if (frame) {
        if (frame->dest_ssid > 15 || frame->source_ssid > 15 || frame->source_c > 1)
            fuzz_fail("ax25_frame", "field out of range", input);
        if (frame->info.size() + 15 > input.size())
            fuzz_fail("ax25_frame", "information longer than the frame allows", input);
    }
    const auto row = received_frame_entry(input, frame);
    serialise("ax25_frame", row, input);
    // A heard frame's event is kept as its bytes, counted by this bound
    // until its row is made.
    if ((!frame || frame->pid != pid_netrom) && unproto_frame_text(row).size() > received_frame_text_bound(input, frame))
        fuzz_fail("ax25_frame", "payload is longer than the bound known from its bytes", input);
    if (const auto sent = sent_bytes_entry(input)) serialise("ax25_frame", *sent, input);
}

void netrom_decoder(Input input) {
    const auto decoded = decode_netrom(input);
    if (decoded && !is_valid_utf8(decoded->text)) fuzz_fail("netrom", "text is not valid UTF-8", input);
    if (input.size() >= 7) {
        const auto call = netrom_call_text(std::span<const std::uint8_t, 7>(input.data(), 7));
        if (call && call->empty()) fuzz_fail("netrom", "empty callsign text", input);
    }
}

// Operator text through the encoder and back through the decoder.
void frame_encoder(Input input) {
    const auto text = as_text(input);
    const auto half = text.size() / 2;
    const std::vector<std::string> digis{std::string(text.substr(0, half / 2)),
                                         std::string(text.substr(half / 2, half - half / 2))};
    const auto [dest, dest_ssid] = parse_callsign(text.substr(half));
    const auto bytes = build_frame(dest, dest_ssid, text.substr(0, half), 3,
                                   input.empty() ? 0 : input[0], input, digis, true);
    const auto back = parse_ax25_frame(bytes);
    if (!back || back->via.size() != digis.size())
        fuzz_fail("ax25_encoder", "built frame does not decode", input);
}

VYR_FUZZ_ENTRY("ax25_frame", frame_decoder, {});
VYR_FUZZ_ENTRY("netrom", netrom_decoder, {});
VYR_FUZZ_ENTRY("ax25_encoder", frame_encoder, {"-", "-+", "-15", "\xC3\x9F", "\xC3"});

}  // namespace
}  // namespace vyr::fuzz
