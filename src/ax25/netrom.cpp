/*
 * Turns the information field of a NET/ROM frame into readable text and a short label. A first
 * byte of 0xFF leads to the routing broadcast decoder, anything else to the circuit decoder, which
 * reads a fixed header and then goes by its opcode. Both read addresses through netrom_call, which
 * undoes the one-bit shift of AX.25 addresses. Data that fits neither form gives no result, so the
 * caller can treat it as something else.
 */
#include "ax25/netrom.h"

#include <cstddef>

#include "text/packet_text.h"
#include "ax25/monitor_text.h"
#include "text/white_space.h"
#include "text/utf8.h"

namespace vyr {
namespace {

// A routing entry is a 7-byte destination call, a 6-byte alias, a 7-byte neighbour call and one
// quality byte: 7 + 6 + 7 + 1 = 21.
constexpr std::size_t entry_len = 21;
constexpr int max_entries = 30;
// Two 7-byte calls, the time to live, two circuit bytes, the send and receive numbers and the
// opcode: 14 + 1 + 2 + 2 + 1 = 20.
constexpr std::size_t header_len = 20;

// Does no bounds check: the caller must know that 7 bytes follow `pos`.
std::span<const std::uint8_t, 7> address_at(std::span<const std::uint8_t> b, std::size_t pos) {
    return std::span<const std::uint8_t, 7>(b.data() + pos, 7);
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string ascii_upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::string trim_text(std::string_view s) { return std::string(trim(s)); }

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, so that pad lines up columns
// with non-ASCII aliases.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Text already wider than the column is kept whole, not cut.
std::string pad(std::string_view s, std::size_t width) {
    std::string out(s);
    const auto n = char_count(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string call_with_ssid(std::pair<std::string, std::uint8_t> call) {
    // The prefix is needed: without it the one-argument function here would hide the two-argument
    // one.
    return vyr::call_with_ssid(ascii_upper(std::move(call.first)), call.second);
}

// Needs at least 7 bytes, which decode_netrom has checked, as the alias is read from bytes 1 to 6.
std::optional<NetromText> decode_broadcast(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    std::string alias_raw;
    for (std::size_t i = 1; i <= 6; ++i) {
        if (b[i] < 0x20 || b[i] > 0x7E) break;
        alias_raw += static_cast<char>(b[i]);
    }
    const auto alias = trim_text(alias_raw);

    std::string text;
    int entries = 0;
    std::size_t i = 7;
    // Only complete entries are read: 49 bytes hold two, at 7 and 28, and the loop stops at 49.
    while (i + entry_len <= n && entries < max_entries) {
        auto dest = netrom_call(address_at(b, i));
        bool valid = !dest.first.empty();
        for (char c : dest.first) valid = valid && is_ascii_alnum(c);
        if (!valid) {
            // Moves on by one byte, not a whole entry, to find the next place where a plausible
            // call starts.
            ++i;
            continue;
        }
        std::string dest_alias_raw;
        // The alias ends early at a control byte. Bytes above 0x7F are kept, which is why it goes
        // through utf8_lossy.
        for (std::size_t k = i + 7; k <= i + 12 && b[k] >= 0x20; ++k)
            dest_alias_raw += static_cast<char>(b[k]);
        const auto dest_alias = trim_text(utf8_lossy(dest_alias_raw));
        const auto neighbour = call_with_ssid(netrom_call(address_at(b, i + 13)));
        // The heading waits for the first valid entry, so a broadcast without entries can still be
        // shown as a plain announcement.
        if (entries == 0) text += "NET/ROM Routing: " + alias + "\n";
        text += "  " + pad(call_with_ssid(std::move(dest)), 9) + " " + pad(dest_alias, 12) + " " +
                pad(neighbour, 9) + " " + std::to_string(b[i + 20]) + "\n";
        ++entries;
        i += entry_len;
    }
    if (entries > 0) {
        text.resize(trim_end(text).size());
        return NetromText{std::move(text), "NET/ROM routing"};
    }
    if (!alias.empty()) return NetromText{"Node: " + alias, "NET/ROM announcement"};
    return std::nullopt;
}

std::optional<NetromText> decode_circuit(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < header_len) return std::nullopt;
    const auto origin = netrom_call_text(address_at(b, 0));
    const auto dest = netrom_call_text(address_at(b, 7));
    // This check turns away ordinary text: an "H" (0x48) shifts down to "$", which no call may
    // contain.
    if (!origin || !dest) return std::nullopt;

    // The low four bits choose the message and the high bits are flags: 0x65 is a data message
    // marked " [NAK more-follows]".
    const auto op = b[19];
    std::string flags;
    if (op & 0x40) flags = "NAK";
    if (op & 0x20) flags += flags.empty() ? "more-follows" : " more-follows";
    if (!flags.empty()) flags = " [" + flags + "]";

    const auto num = [](std::uint8_t v) { return std::to_string(v); };
    const std::string ttl = num(b[14]);
    const std::string cct = num(b[15]) + "/" + num(b[16]);
    // The window byte lies just past the header, so a bare 20-byte header shows 0.
    const std::string window = num(n > header_len ? b[20] : 0);
    const std::string route = *origin + " -> " + *dest + "\n  cct " + cct + " ttl " + ttl;

    switch (op & 0x0F) {
    case 1: {
        std::string text = "NET/ROM connect request: " + route + " window " + window;
        // The two further calls end at 20 + 1 + 7 + 7 = 35; a shorter request is shown without
        // them.
        if (n >= 35) {
            const auto user = netrom_call_text(address_at(b, 21));
            const auto node = netrom_call_text(address_at(b, 28));
            if (user && node) text += "  from " + *user + " via " + *node;
        }
        return NetromText{std::move(text), "NET/ROM connect request"};
    }
    case 2:
        // The top bit turns the acknowledgement into a refusal, which has no window to show.
        if (op & 0x80) return NetromText{"NET/ROM connect refused: " + route, "NET/ROM connect refused"};
        return NetromText{"NET/ROM connect ack: " + route + " window " + window, "NET/ROM connect ack"};
    case 3:
        return NetromText{"NET/ROM disconnect request: " + route, "NET/ROM disconnect"};
    case 4:
        return NetromText{"NET/ROM disconnect ack: " + route, "NET/ROM disconnect ack"};
    case 5: {
        std::string text = "NET/ROM data: " + route + " tx " + num(b[17]) + " rx " + num(b[18]) + flags;
        if (n > header_len) {
            // CR LF pairs are joined before single CRs are converted, otherwise each pair would
            // become two line ends.
            auto data = cr_to_lf(crlf_to_lf(info_text(b.subspan(header_len))));
            while (!data.empty() && data.back() == '\n') data.pop_back();
            if (!data.empty()) text += "\n" + data;
        }
        return NetromText{std::move(text), "NET/ROM data"};
    }
    case 6:
        return NetromText{"NET/ROM data ack: " + route + " tx " + num(b[17]) + " rx " + num(b[18]) + flags,
                          "NET/ROM data ack"};
    default:
        return std::nullopt;
    }
}

}  // namespace

std::pair<std::string, std::uint8_t> netrom_call(std::span<const std::uint8_t, 7> address) {
    std::string call;
    // The range is that of printable ASCII after the shift, 0x20 to 0x7E; other bytes are dropped.
    // "Q" is sent as 0xA2 and comes back as 0x51.
    for (std::size_t i = 0; i < 6; ++i)
        if (address[i] >= 0x40 && address[i] <= 0xFD) call += static_cast<char>(address[i] >> 1);
    const auto first = call.find_first_not_of(' ');
    call = first == std::string::npos ? std::string()
                                      : call.substr(first, call.find_last_not_of(' ') - first + 1);
    // The SSID sits in bits 1 to 4: 0x6E gives 7.
    return {std::move(call), static_cast<std::uint8_t>((address[6] >> 1) & 0x0F)};
}

// Stricter than the broadcast check: lower case is refused, and so is a blank inside the call,
// since netrom_call strips just the outer ones.
std::optional<std::string> netrom_call_text(std::span<const std::uint8_t, 7> address) {
    auto [call, ssid] = netrom_call(address);
    if (call.empty()) return std::nullopt;
    for (char c : call)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    return call_with_ssid(call, ssid);
}

std::string cr_to_lf(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c == '\r') c = '\n';
    return out;
}

std::optional<NetromText> decode_netrom(std::span<const std::uint8_t> info) {
    if (info.size() < 7) return std::nullopt;
    if (info[0] == 0xFF) return decode_broadcast(info);
    return decode_circuit(info);
}

}  // namespace vyr
