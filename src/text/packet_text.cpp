/*
 * Builds the texts that show frames (hex dumps, calls with SSID, header lines), converts line
 * ends, and turns via paths into text and back. The forms that return a string wrap the ones that
 * append or write in place, so both give the same characters. A typed path goes through parse_via,
 * which splits and upper-cases it, and digipeater_path then sets the limit on its length.
 */
#include "text/packet_text.h"

#include <cstring>

#include "text/upper_case.h"

namespace vyr {

namespace {

// "00 " to "FF ", one entry a byte value: a dump copies three bytes a byte.
struct HexTriples {
    char text[256][4];
    // Filled at compile time; the fourth character of each entry stays zero and is not copied into
    // a dump.
    constexpr HexTriples() : text{} {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            text[b][0] = digits[b >> 4];
            text[b][1] = digits[b & 0x0F];
            text[b][2] = ' ';
        }
    }
};
constexpr HexTriples hex_triples;

}  // namespace

char* write_hex_dump(char* to, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return to;
    // Stops before the last byte, which gets two characters and no blank after it: three bytes
    // write 3 + 3 + 2 = 8 characters, the 3 * size - 1 that the caller makes room for.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i, to += 3) std::memcpy(to, hex_triples.text[bytes[i]], 3);
    std::memcpy(to, hex_triples.text[bytes.back()], 2);
    return to + 2;
}

void append_hex_dump(std::string& out, std::span<const std::uint8_t> bytes) {
    // Without this return the size below would come out one less than start for an empty span.
    if (bytes.empty()) return;
    const auto start = out.size();
    out.resize(start + bytes.size() * 3 - 1);
    write_hex_dump(out.data() + start, bytes);
}

std::string hex_dump(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex_dump(out, bytes);
    return out;
}

void append_call_with_ssid(std::string& out, std::string_view callsign, unsigned ssid, ZeroSsid zero) {
    out += callsign;
    if (ssid != 0 || zero == ZeroSsid::Written) {
        out += '-';
        out += std::to_string(ssid);
    }
}

std::string call_with_ssid(std::string_view callsign, unsigned ssid, ZeroSsid zero) {
    std::string out;
    // Room for the dash and three digits; a longer SSID only makes the string grow.
    out.reserve(callsign.size() + 4);
    append_call_with_ssid(out, callsign, ssid, zero);
    return out;
}

std::string radio_header(RadioHeaderForm form, std::string_view from, std::string_view to, std::string_view via,
                         std::initializer_list<std::string_view> control, std::size_t length) {
    std::size_t control_size = 0;
    for (const auto piece : control) control_size += piece.size();
    std::string out;
    // The fixed words and blanks take at most 25 characters, which leaves 7 of the 32 for the
    // digits of length.
    out.reserve(32 + from.size() + to.size() + via.size() + control_size);
    out += form == RadioHeaderForm::Kiss ? "radio: fm " : "radio: ";
    out += from;
    out += " to ";
    out += to;
    out += ' ';
    if (!via.empty()) {
        out += via;
        // A path from format_via already ends in a blank, so one is added only to a path that
        // lacks it.
        if (via.back() != ' ') out += ' ';
    }
    out += "ctl ";
    for (const auto piece : control) out += piece;
    out += " len ";
    out += std::to_string(length);
    return out;
}

std::string format_via(std::span<const std::string> digis) {
    if (digis.empty()) return {};
    std::string out = "via ";
    for (const auto& d : digis) {
        out += upper_case(d);
        out += ' ';
    }
    return out;
}

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the CR is skipped here; the LF is copied on the next turn. A CR as the last
        // character has nothing after it and is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// CR and LF never occur inside a multi-byte UTF-8 sequence, so working on
// bytes never splits a character.
std::string to_wire_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            out += '\r';
        } else if (c == '\r') {
            out += '\r';
            // Steps over the LF of a pair, which would otherwise give a second CR: "a\r\nb\nc"
            // becomes "a\rb\rc\r".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    // A text that already ends in a line end gets no extra CR, which would send an empty line.
    if (out.empty() || out.back() != '\r') out += '\r';
    return out;
}

std::string copy_string(std::string_view text) { return std::string(text); }

namespace {

// Length in bytes of the separator (a comma or a Unicode White_Space
// character) that starts at `pos`, or 0. Matched on the UTF-8 bytes, so
// pieces are never split inside a character.
std::size_t via_separator_at(std::string_view s, std::size_t pos) {
    // Past the end this gives 0, which matches none of the bytes tested below, so a sequence cut
    // off by the end of the text is not taken for a separator.
    const auto at = [&](std::size_t i) { return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u; };
    const auto b0 = at(0);
    if (b0 == ',' || b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;                     // U+0085, U+00A0
    if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                       // U+1680
    if (b0 == 0xE2 && at(1) == 0x80 && at(2) >= 0x80 && at(2) <= 0x8A) return 3;    // U+2000..U+200A
    if (b0 == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) return 3;  // U+2028, U+2029, U+202F
    if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                       // U+205F
    if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                       // U+3000
    return 0;
}

}  // namespace

std::vector<std::string> parse_via(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0, pos = 0;
    const auto flush = [&](std::size_t end) {
        // Two separators in a row, or one at either end, leave start equal to end and add nothing:
        // "a,, b" gives A and B.
        if (end > start) out.push_back(upper_case(text.substr(start, end - start)));
    };
    while (pos < text.size()) {
        if (const auto sep = via_separator_at(text, pos); sep > 0) {
            flush(pos);
            pos += sep;
            start = pos;
        } else {
            // Going on by one byte may land inside a character, but a continuation byte (80 to BF)
            // never equals the first byte of a separator.
            ++pos;
        }
    }
    // The last piece has no separator after it to flush it.
    flush(pos);
    return out;
}

DigipeaterPath digipeater_path(std::string_view via) {
    DigipeaterPath path{parse_via(via), std::nullopt};
    // Deliberate: refused here rather than encoded into an address field
    // that no station can read.
    if (path.calls.size() > kMaxDigipeaters) path.error = "Too many digipeaters (at most 8)";
    return path;
}

}  // namespace vyr
