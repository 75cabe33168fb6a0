// The coverage-guided driver (libFuzzer) of one target: the entries of the
// one entry file linked into it. With several entries the first byte of an
// input chooses the entry and the rest is its input, so one corpus serves
// them all.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "fuzz/fuzz_entries.h"
#include "files/data_dir.h"

namespace {

std::filesystem::path scratch;

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Entries that save files (the board) and log lines write into a folder
    // of their own, removed at exit.
    char folder[] = "/tmp/vyr-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 0;
    scratch = folder;
    std::filesystem::create_directories(scratch / "logs");
    vyr::set_data_dir(scratch);
    vyr::set_log_dir(scratch / "logs");
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& all = vyr::fuzz::entries();
    if (all.empty()) return 0;
    if (all.size() == 1) {
        all.front().run(vyr::fuzz::Input(data, size));
        return 0;
    }
    if (size == 0) return 0;
    all[data[0] % all.size()].run(vyr::fuzz::Input(data + 1, size - 1));
    return 0;
}
