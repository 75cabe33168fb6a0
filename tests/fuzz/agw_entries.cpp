// The scrapers of the AGWPE server's monitor text, which comes off the
// network as any bytes.
#include <stdexcept>

#include "agw/monitor_event.h"
#include "agw/monitor_text.h"
#include "agw/stream_decoder.h"
#include "fuzz/fuzz_entries.h"
#include "text/utf8.h"

namespace vyr::fuzz {
namespace {

// The results are dropped: this entry only requires that the calls come back on repaired text.
void header_scrapers(Input input) {
    const auto line = agw_monitor_strip_port(utf8_lossy(as_text(input)));
    (void)agw_monitor_via(line);
    (void)agw_monitor_pid(line);
    (void)agw_monitor_control(line);
}

// The scrapers also see raw bytes, not only repaired text.
void raw_header_scrapers(Input input) {
    // Only the control scraper gets the line with its port stripped here; the other two see the
    // input exactly as it came.
    const auto line = agw_monitor_strip_port(as_text(input));
    (void)agw_monitor_via(as_text(input));
    if (!is_valid_utf8(agw_monitor_pid(as_text(input)))) fuzz_fail("agw_monitor_raw", "pid text not UTF-8", input);
    (void)agw_monitor_control(line);
}

// The whole monitor row of a frame whose kind is the first byte, serialised
// as the event would be.
void monitor_row(Input input) {
    // Without this, input[0] would read past the end and size() - 1 would wrap around.
    if (input.empty()) return;
    AgwFrame frame;
    // The first byte serves twice, as kind and as pid: a byte of 6 gives 6 % 4 = 2, hence 'S',
    // with pid 6.
    frame.kind = "IUST"[input[0] % 4];
    frame.pid = input[0];
    // Up to ten bytes after the first become the callsign, and the same bytes also open the data
    // below.
    frame.call_from = utf8_lossy(as_text(input.subspan(1, std::min<std::size_t>(input.size() - 1, 10))));
    frame.data.assign(input.begin() + 1, input.end());
    frame.data_len = static_cast<std::uint32_t>(frame.data.size());
    const auto row = agw_monitor_report(frame);
    if (!row) fuzz_fail("agw_monitor_row", "monitored kind gave no row", input);
    try {
        const auto text = unproto_frame_text(*row);
        // Parsing and dumping again must reproduce the text byte for byte. Text that does not
        // parse throws, and the handler below reports it.
        if (Json::parse(text).dump() != text) fuzz_fail("agw_monitor_row", "payload is not the library's own text", input);
        if (text.size() > unproto_frame_text_bound(*row)) fuzz_fail("agw_monitor_row", "payload is longer than its bound", input);
    } catch (const std::exception& e) {
        fuzz_fail("agw_monitor_row", e.what(), input);
    }
}

// The stream framer, fed in reads whose sizes come from the input itself.
void stream_framer(Input input) {
    AgwStreamDecoder decoder;
    std::size_t pos = 0;
    while (pos < input.size()) {
        // Reads are 1 to 97 bytes long, never zero, so the loop always advances: a byte of 200
        // gives 1 + 200 % 97 = 7.
        const std::size_t n = std::min<std::size_t>(input.size() - pos, 1 + input[pos] % 97);
        decoder.feed(input.subspan(pos, n));
        pos += n;
        // Every complete frame is taken out before the next feed, so one read may yield none or
        // several.
        while (auto f = decoder.next()) {
            if (f->frame.data_len > kAgwMaxDataLen || f->frame.data.size() != f->frame.data_len ||
                f->wire.size() != kAgwHeaderSize + f->frame.data_len)
                fuzz_fail("agw_stream", "inconsistent frame", input);
        }
        if (decoder.pending() > input.size()) fuzz_fail("agw_stream", "pending grew past the input", input);
    }
}

void payload_scraper(Input input) {
    const auto payload = agw_monitor_payload(input);
    // Having no payload is a valid answer; only one longer than its source is a fault.
    if (payload && payload->size() > input.size()) fuzz_fail("agw_payload", "payload longer than data", input);
}

// The NUL entry needs its explicit length, since a view built from the bare literal would stop at
// the NUL and be empty.
const std::vector<std::string_view> agw_words = {
    "1:",   "123:", "Fm ", " To ", " Via ", " <", " [", ">", "pid=", "P=1", "F=0", "P=",
    "I",    "UI",   "RR",  " R3", " S2", " ",  "\r", "\n", "\r\n", std::string_view("\0", 1), "Len=5", "\xC3\xA9",
};

VYR_FUZZ_ENTRY("agw_monitor_header", header_scrapers, agw_words);
VYR_FUZZ_ENTRY("agw_monitor_payload", payload_scraper, agw_words);
VYR_FUZZ_ENTRY("agw_monitor_raw", raw_header_scrapers, agw_words);
VYR_FUZZ_ENTRY("agw_monitor_row", monitor_row, agw_words);
VYR_FUZZ_ENTRY("agw_stream", stream_framer, {});

}  // namespace
}  // namespace vyr::fuzz
