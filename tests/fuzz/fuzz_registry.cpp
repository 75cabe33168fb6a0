// The registry of fuzz entries and their helpers, shared by the seeded run
// of the tests and the coverage-guided targets under fuzz/.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_entries.h"

namespace vyr::fuzz {

std::vector<Entry>& entries() {
    static std::vector<Entry> all;
    return all;
}

std::string_view as_text(Input input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

void fuzz_fail(std::string_view entry, std::string_view what, Input input) {
    std::fprintf(stderr, "fuzz entry %.*s: %.*s\ninput (%zu bytes):", static_cast<int>(entry.size()),
                 entry.data(), static_cast<int>(what.size()), what.data(), input.size());
    for (auto b : input) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace vyr::fuzz
