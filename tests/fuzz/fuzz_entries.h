#pragma once
// Entry points of the fuzz run. Each file of entries registers its functions
// with VYR_FUZZ_ENTRY; the driver feeds every registered entry the same kinds
// of generated input. An entry reports a fault by calling fuzz_fail (or by
// tripping the sanitizers); it must accept any bytes.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vyr::fuzz {

using Input = std::span<const std::uint8_t>;

struct Entry {
    std::string_view name;
    void (*run)(Input);
    // Words spliced into generated inputs so that text scanners reach their
    // deeper branches ("Fm ", " <", "pid=" ...); may be empty.
    std::vector<std::string_view> dictionary;
};

std::vector<Entry>& entries();

struct Register {
    explicit Register(Entry e) { entries().push_back(std::move(e)); }
};

[[noreturn]] void fuzz_fail(std::string_view entry, std::string_view what, Input input);

std::string_view as_text(Input input);

}  // namespace vyr::fuzz

#define VYR_FUZZ_CONCAT2(a, b) a##b
#define VYR_FUZZ_CONCAT(a, b) VYR_FUZZ_CONCAT2(a, b)
#define VYR_FUZZ_ENTRY(...) \
    static const ::vyr::fuzz::Register VYR_FUZZ_CONCAT(fuzz_entry_, __LINE__){::vyr::fuzz::Entry{__VA_ARGS__}}
