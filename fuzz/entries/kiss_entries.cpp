// The KISS byte stream from the TNC: the frame cutter fed in reads of any
// size, and a frame through the encoder and back.
#include <algorithm>

#include "fuzz/fuzz_entries.h"
#include "kiss/kiss_frame.h"

namespace vyr::fuzz {
namespace {

void deframer(Input input) {
    KissDeframer cutter;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t n = std::min<std::size_t>(input.size() - pos, 1 + input[pos] % 61);
        cutter.feed(input.subspan(pos, n), [&](std::span<const std::uint8_t> frame) {
            if (frame.size() < 2 || frame.size() > kiss::MAX_RX_FRAME) fuzz_fail("kiss_deframer", "frame size", input);
        });
        if (cutter.pending() > kiss::MAX_RX_FRAME) fuzz_fail("kiss_deframer", "pending past the cap", input);
        pos += n;
    }
}

void round_trip(Input input) {
    if (input.empty() || input.size() > 8192) return;
    KissDeframer cutter;
    std::vector<std::uint8_t> got;
    int frames = 0;
    cutter.feed(kiss_encode(input), [&](std::span<const std::uint8_t> frame) {
        got.assign(frame.begin(), frame.end());
        ++frames;
    });
    std::vector<std::uint8_t> expected{kiss::CMD_DATA};
    expected.insert(expected.end(), input.begin(), input.end());
    if (frames != 1 || got != expected) fuzz_fail("kiss_round_trip", "frame changed on the way", input);
}

VYR_FUZZ_ENTRY("kiss_deframer", deframer, {});
VYR_FUZZ_ENTRY("kiss_round_trip", round_trip, {});

}  // namespace
}  // namespace vyr::fuzz
