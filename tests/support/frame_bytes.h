#pragma once
// Byte-building helpers for frame tests: hex text and raw 7-byte addresses
// with the letters' case kept as given (the encoder upper-cases).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes from_hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 2 <= text.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Callsign shifted left and padded with shifted blanks; byte 6 holds the SSID,
// the high bit (C or H) and the extension bit.
inline Bytes raw_address(std::string_view call, std::uint8_t ssid, bool high = false,
                         bool extension = false) {
    Bytes out(7, 0x40);
    for (std::size_t i = 0; i < 6 && i < call.size(); ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(call[i]) << 1);
    out[6] = static_cast<std::uint8_t>(0x60 | (high ? 0x80 : 0) | ((ssid & 0x0F) << 1) | (extension ? 1 : 0));
    return out;
}

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace vyr::test
