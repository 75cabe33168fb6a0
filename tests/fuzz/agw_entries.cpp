// The scrapers of the AGWPE server's monitor text, which comes off the
// network as any bytes.
#include "agw/monitor_text.h"
#include "fuzz/fuzz_entries.h"
#include "logs/utf8.h"

namespace vyr::fuzz {
namespace {

void header_scrapers(Input input) {
    const auto line = agw_monitor_strip_port(utf8_lossy(as_text(input)));
    (void)agw_monitor_via(line);
    (void)agw_monitor_pid(line);
    (void)agw_monitor_control(line);
}

void payload_scraper(Input input) {
    const auto payload = agw_monitor_payload(input);
    if (payload && payload->size() > input.size()) fuzz_fail("agw_payload", "payload longer than data", input);
}

const std::vector<std::string_view> agw_words = {
    "1:",   "123:", "Fm ", " To ", " Via ", " <", " [", ">", "pid=", "P=1", "F=0", "P=",
    "I",    "UI",   "RR",  " R3", " S2", " ",  "\r", "\n", "\r\n", std::string_view("\0", 1), "Len=5", "\xC3\xA9",
};

VYR_FUZZ_ENTRY("agw_monitor_header", header_scrapers, agw_words);
VYR_FUZZ_ENTRY("agw_monitor_payload", payload_scraper, agw_words);

}  // namespace
}  // namespace vyr::fuzz
