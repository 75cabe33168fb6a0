// Deterministic randomized run of every registered entry under the
// sanitizers: random bytes, AX.25-shaped frames (with NET/ROM information
// now and then), mutations of those, and dictionary splices for text scanners.
// `vyr_fuzz --iterations N --seed S` repeats a run exactly.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <random>
#include <string>

#include "fuzz/fuzz_entries.h"

namespace vyr::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One engine supplies each draw, so the inputs follow from the seed and the order of the draws.
// Adding, removing or reordering a single draw changes what an old seed produces from that point
// on.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    Bytes next(const std::vector<std::string_view>& dictionary) {
        // Without a dictionary the choice stops at 0 to 5, so splice never has to pick from an
        // empty list.
        switch (pick(dictionary.empty() ? 6 : 7)) {
        case 0: return random_bytes(pick(64));
        case 1: return random_bytes(pick(600));
        case 2: return ax25_frame();
        case 3: return mutate(ax25_frame());
        case 4: return netrom_info();
        case 5: return mutate(netrom_info());
        default: return splice(dictionary);
        }
    }

private:
    // The distribution includes both ends, so the result lies in 0 to n - 1. n must be at least 1:
    // for 0 the unsigned n - 1 would wrap to the largest size.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    std::uint8_t byte() { return static_cast<std::uint8_t>(pick(256)); }
    bool chance(std::size_t one_in) { return pick(one_in) == 0; }

    Bytes random_bytes(std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = byte();
        return b;
    }

    // Shifted callsign characters, mostly capitals and digits.
    void address(Bytes& b, bool last) {
        // A shifted 'A' (0x41) becomes 0x82, with the low bit clear. The raw byte sent one time in
        // twenty may have that bit set, which in AX.25 ends the address field early.
        static constexpr std::string_view alphabet = "ABCQRXZ0123456789abq -*";
        for (int i = 0; i < 6; ++i)
            b.push_back(chance(20) ? byte()
                                   : static_cast<std::uint8_t>(alphabet[pick(alphabet.size())] << 1));
        // The seventh byte has random upper bits, while its low bit, the end-of-address mark, is
        // set by the caller's choice alone.
        b.push_back(static_cast<std::uint8_t>((byte() & 0xFE) | (last ? 1 : 0)));
    }

    Bytes netrom_info() {
        Bytes b;
        if (chance(2)) {
            b.push_back(0xFF);
            for (int i = 0; i < 6; ++i) b.push_back(chance(4) ? byte() : static_cast<std::uint8_t>('A' + pick(26)));
            const auto n = pick(45);
            // An entry is 7 + 6 + 7 + 1 = 21 bytes. The extra byte shifts all entries after it off
            // that grid.
            for (std::size_t e = 0; e < n; ++e) {
                address(b, false);
                for (int i = 0; i < 6; ++i) b.push_back(chance(5) ? byte() : static_cast<std::uint8_t>('A' + pick(26)));
                address(b, false);
                b.push_back(byte());
                if (chance(8)) b.push_back(byte());  // misalign the scan
            }
        } else {
            address(b, false);
            address(b, false);
            for (int i = 0; i < 4; ++i) b.push_back(byte());
            b.push_back(static_cast<std::uint8_t>((byte() & 0xF0) | pick(8)));
            const auto rest = pick(40);
            for (std::size_t i = 0; i < rest; ++i) b.push_back(chance(3) ? byte() : static_cast<std::uint8_t>(chance(6) ? '\r' : 'A' + pick(26)));
            if (rest == 0 || chance(3)) {
                address(b, false);
                address(b, false);
            }
        }
        // The new length runs from 0 to the present size, so this cuts at any point, inside an
        // address too, and never pads.
        if (chance(4)) b.resize(pick(b.size() + 1));
        return b;
    }

    Bytes ax25_frame() {
        Bytes b;
        // Two to eleven addresses: destination, source and up to nine more, one beyond the eight
        // digipeaters AX.25 allows.
        const auto addresses = 2 + pick(10);
        // One time in ten even the last address lacks its end mark, so the address field seems to
        // run on into the control byte.
        for (std::size_t i = 0; i < addresses; ++i) address(b, i + 1 == addresses && !chance(10));
        static constexpr std::uint8_t controls[] = {0x00, 0x03, 0x13, 0x3F, 0x53, 0x73, 0x1F, 0x0F, 0x71, 0x09, 0xE3, 0xA4};
        b.push_back(chance(4) ? byte() : controls[pick(sizeof controls)]);
        // Ends one frame in six right after the control byte, with neither PID nor information.
        if (chance(6)) return b;
        const bool netrom = chance(3);
        // 0xCF is the PID of NET/ROM and goes with a NET/ROM body, so that decoders choosing by
        // PID get past that choice.
        b.push_back(netrom ? 0xCF : (chance(5) ? byte() : 0xF0));
        const Bytes info = netrom ? netrom_info() : random_bytes(pick(300));
        b.insert(b.end(), info.begin(), info.end());
        return b;
    }

    Bytes mutate(Bytes b) {
        const auto edits = 1 + pick(4);
        // A shortening edit can leave nothing, and the other edits need a byte to work on, so the
        // loop also ends on an empty buffer.
        for (std::size_t i = 0; i < edits && !b.empty(); ++i) {
            switch (pick(4)) {
            case 0: b[pick(b.size())] = byte(); break;
            case 1: b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
            case 2: b.resize(pick(b.size() + 1)); break;
            // The position may equal the size, which appends.
            default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), byte()); break;
            }
        }
        return b;
    }

    Bytes splice(const std::vector<std::string_view>& dictionary) {
        Bytes b;
        const auto parts = pick(16);
        for (std::size_t i = 0; i < parts; ++i) {
            if (chance(4)) {
                const auto r = random_bytes(1 + pick(4));
                b.insert(b.end(), r.begin(), r.end());
            } else {
                const auto w = dictionary[pick(dictionary.size())];
                b.insert(b.end(), w.begin(), w.end());
            }
        }
        return b;
    }

    std::mt19937_64 rng_;
};

int run(std::size_t iterations, std::uint64_t seed) {
    for (const auto& entry : entries()) {
        const auto start = std::chrono::steady_clock::now();
        // A new generator from the same seed for each entry keeps its inputs independent of which
        // entries ran before it and in what order they registered.
        Generator gen(seed);
        for (std::size_t i = 0; i < iterations; ++i) {
            const auto generated = gen.next(entry.dictionary);
            // An exact-size copy, so that a read one byte past the end is caught
            // (a vector's spare capacity would hide it).
            const auto exact = std::make_unique<std::uint8_t[]>(generated.size());
            // An empty input still gets a non-null pointer, since an array of length zero is
            // allocated too.
            std::copy(generated.begin(), generated.end(), exact.get());
            entry.run(Input(exact.get(), generated.size()));
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start).count();
        // The line appears only once the entry has taken all its inputs; fuzz_fail aborts the
        // process before that.
        std::printf("%.*s: %zu inputs in %lld ms\n", static_cast<int>(entry.name.size()), entry.name.data(),
                    iterations, static_cast<long long>(ms));
    }
    return 0;
}

}  // namespace
}  // namespace vyr::fuzz

int main(int argc, char** argv) {
    std::size_t iterations = 4000;
    std::uint64_t seed = 0x5659521;
    // Arguments are read in pairs: an unknown flag is skipped along with its value, and a last
    // flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--iterations") iterations = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 0);
    }
    return vyr::fuzz::run(iterations, seed);
}
