// What a browser sends on the event stream after the handshake, fed to the
// frame reader in reads of any size.
#include <algorithm>

#include "fuzz/fuzz_entries.h"
#include "web/ws_frames.h"

namespace vyr::fuzz {
namespace {

void frame_reader(Input input) {
    WsFrameReader reader;
    std::size_t pos = 0;
    while (pos < input.size()) {
        // The byte at pos sets the read size and is still fed as data: a value of 40 gives 1 + 40
        // % 37 = 4 bytes, fewer at the end of the input. The minimum of 1 keeps the loop moving.
        const std::size_t n = std::min<std::size_t>(input.size() - pos, 1 + input[pos] % 37);
        std::string_view data = as_text(input.subspan(pos, n));
        pos += n;
        // One read can hold several frames, so the reader is called again on whatever feed left in
        // data.
        while (!data.empty()) {
            const auto before = data.size();
            const auto outcome = reader.feed(data);
            if (data.size() > before) fuzz_fail("ws_frames", "the reader gave bytes back", input);
            switch (outcome) {
                case WsFrameReader::Outcome::Ping:
                case WsFrameReader::Outcome::Pong:
                    // WebSocket control frames carry at most 125 payload bytes.
                    if (reader.control_payload().size() > 125) fuzz_fail("ws_frames", "control payload over 125", input);
                    break;
                case WsFrameReader::Outcome::NeedMore:
                    if (!data.empty()) fuzz_fail("ws_frames", "asked for more with bytes left", input);
                    break;
                case WsFrameReader::Outcome::Close: {
                    const auto reply = ws_close_reply(reader.control_payload());
                    // An unmasked close frame is a two-byte header, plus two bytes when it carries
                    // a status code.
                    if (reply.size() != 2 && reply.size() != 4) fuzz_fail("ws_frames", "close reply of odd size", input);
                    return;
                }
                case WsFrameReader::Outcome::ProtocolError:
                case WsFrameReader::Outcome::InvalidText:
                // These outcomes end the conversation as Close does: the remaining input is
                // dropped and the reader is not fed again.
                case WsFrameReader::Outcome::TooBig: return;
            }
        }
    }
}

VYR_FUZZ_ENTRY("ws_frames", frame_reader, {});

}  // namespace
}  // namespace vyr::fuzz
