/*
 * Brings a settings record into range by changing it in place: out-of-range numbers move to a
 * limit or a default, unusable colours and themes are dropped, and the board's callsign fields are
 * rewritten in one form. Reading and saving are two entry points over the same helpers; reading
 * runs all the numeric clamps first, while saving takes only the beacon clamp from them. Both end
 * in the board keys, which split callsigns with parse_call_ssid. An invalid board callsign yields
 * a line of text, which the save path logs and the read path hands to its caller.
 */
#include "files/normalize.h"

#include <algorithm>
#include <array>

#include "text/upper_case.h"
#include "text/white_space.h"
#include "files/daily_log.h"
#include "text/utf8.h"

namespace vyr {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The same trim and upper-case as the board and the console, so that a
// callsign normalised here compares equal to the one they derive.
std::string trim_upper(std::string_view text) { return upper_case(trim(text)); }


template <class Int>
void clamp_to(Int& value, Int low, Int high) {
    // std::clamp is defined only while low is not above high, so a caller must pass the limits in
    // that order.
    value = std::clamp(value, low, high);
}

void clamp_relative_font(std::int32_t& size, std::uint32_t app_font_size) {
    // A size above 5 is a legacy absolute pixel size: make it relative so it
    // renders the same.
    if (size > 5) size -= static_cast<std::int32_t>(app_font_size);
    // With an app size of 18, a stored 20 becomes 2, and a stored 40 becomes 22 and then 5. The
    // result is at most 5, so a second pass does not subtract again.
    clamp_to<std::int32_t>(size, -5, 5);
}

const std::array<std::string_view, 6> kThemes = {"dark", "blue", "light", "sepia", "vintage", "synthwave"};

void normalize_color(std::optional<std::string>& color) {
    if (!color) return;
    const auto& c = *color;
    // The length is tested first, so c[0] and begin() + 1 are valid even for an empty string.
    // "#a1b2c3" passes; "#abc" is cleared.
    const bool ok = c.size() == 7 && c[0] == '#' && std::all_of(c.begin() + 1, c.end(), is_hex);
    if (ok) {
        color = upper_case(c);
    } else {
        color.reset();
    }
}

}  // namespace

void apply_read_clamps(AppSettings& s) {
    // Below 6 the size is replaced, not raised to the minimum: 5 gives 18, while 6 gives 10.
    if (s.appFontSize < 6) {
        s.appFontSize = 18;
    } else if (s.appFontSize <= 10) {
        s.appFontSize = 10;
    } else if (s.appFontSize > 25) {
        s.appFontSize = 25;
    }
    clamp_relative_font(s.connFontSize, s.appFontSize);
    clamp_relative_font(s.unprotoFontSize, s.appFontSize);
    clamp_to<std::uint32_t>(s.kissT1Ms, 100, 120000);
    clamp_to<std::uint32_t>(s.kissT2Ms, 100, 10000);
    clamp_to<std::uint32_t>(s.kissT3Ms, 5000, 3600000);
    clamp_to<std::uint32_t>(s.kissKaCheckMs, 1000, 600000);
    clamp_to<std::uint32_t>(s.kissN2Max, 1, 50);
    clamp_beacon_interval(s);
    // 0 takes the default of 250; other values move to the nearest limit, so 1 becomes 32 and 300
    // becomes 256.
    if (s.messageBoardMaxPacketSize == 0) {
        s.messageBoardMaxPacketSize = 250;
    } else {
        clamp_to<std::uint32_t>(s.messageBoardMaxPacketSize, 32, 256);
    }
}

void clamp_beacon_interval(AppSettings& s) {
    if (s.beaconInterval == 0) s.beaconInterval = 1;
}

void normalize_unproto_colors(std::optional<UnprotoColorMap>& colors) {
    if (!colors || colors->empty()) return;
    for (auto& [theme, set] : *colors) {
        normalize_color(set.time);
        normalize_color(set.call);
        normalize_color(set.via);
        normalize_color(set.meta);
        normalize_color(set.payload);
        normalize_color(set.connrx);
    }
    // The match is exact, so "Dark" is dropped. This can leave an empty map, which is not the same
    // as no map.
    std::erase_if(*colors, [](const auto& entry) {
        return std::find(kThemes.begin(), kThemes.end(), entry.first) == kThemes.end();
    });
}

namespace {

// The board keys of normalize_message_board; the invalid board callsign's
// line is given back, not logged.
std::optional<std::string> normalize_board_keys(AppSettings& s) {
    std::optional<std::string> line;
    std::string c = trim_upper(s.messageBoardCallsign);
    // An SSID written in the callsign wins over the stored one: "n0call-7" gives N0CALL and 7.
    // "AB-7" is not split, keeps its hyphen and so fails the check below.
    if (auto split = parse_call_ssid(c); split.ssid) {
        s.messageBoardSsid = *split.ssid;
        c = std::move(split.base);
    }
    if (c.empty()) {
        // The station's own SSID is not taken over: a station N0CALL-5 gives the board N0CALL with
        // SSID 1.
        const auto station = trim_upper(s.callsign);
        if (!station.empty()) {
            c = parse_call_ssid(station).base;
            s.messageBoardSsid = 1;
        }
    }
    const bool valid = !c.empty() && c.size() <= 6 && std::all_of(c.begin(), c.end(), is_alnum);
    if (!valid) {
        // When the station has no callsign either, the board simply stays without one and no line
        // is made.
        if (!c.empty()) {
            // The callsign as it was written, between plain quotes.
            line = "Message board: callsign \"" + utf8_lossy(c) + "\"" +
                   " is invalid (use 1-6 letters/numbers) \u2014 board callsign cleared";
        }
        c.clear();
        s.messageBoardSsid = 1;
    }
    s.messageBoardCallsign = std::move(c);
    // A stored SSID can be as high as 255 in its type; one split off above is already at most 15.
    s.messageBoardSsid = std::min<std::uint8_t>(s.messageBoardSsid, 15);

    std::string sysops;
    // This is a view into the field itself, so the new list is built aside and assigned only after
    // the loop. " n0call-7,,w1aw" becomes "N0CALL,W1AW"; duplicates stay.
    std::string_view rest = s.messageBoardSysops;
    for (;;) {
        const auto comma = rest.find(',');
        const auto piece = trim_upper(rest.substr(0, comma));
        if (!piece.empty()) {
            if (!sysops.empty()) sysops += ',';
            sysops += parse_call_ssid(piece).base;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    s.messageBoardSysops = std::move(sysops);
    s.messageBoardPublicAliases = trim_upper(s.messageBoardPublicAliases);
    return line;
}

}  // namespace

std::optional<std::string> normalize_message_board(AppSettings& s) {
    auto line = normalize_board_keys(s);
    if (line) log_raw(*line);
    return line;
}

std::optional<std::string> normalize_after_read(AppSettings& s) {
    apply_read_clamps(s);
    normalize_unproto_colors(s.unprotoColors);
    return normalize_board_keys(s);
}

// Timers, font sizes and packet size are left as given here; only apply_read_clamps limits them.
void normalize_for_save(AppSettings& s) {
    normalize_unproto_colors(s.unprotoColors);
    clamp_beacon_interval(s);
    (void)normalize_message_board(s);
}

CallSsid parse_call_ssid(std::string_view text) {
    const CallSsid whole{std::string(text), std::nullopt};
    const auto hyphen = text.rfind('-');
    if (hyphen == std::string_view::npos) return whole;
    const auto base = text.substr(0, hyphen);
    auto tail = text.substr(hyphen + 1);
    if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
    if (tail.empty()) return whole;
    unsigned value = 0;
    for (const char c : tail) {
        if (c < '0' || c > '9') return whole;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping here keeps a long run of digits from overflowing: value never gets past 2559.
        // Leading zeros are accepted, so "007" is 7.
        if (value > 255) return whole;
    }
    if (value > 15 || base.size() < 3) return whole;
    return {std::string(base), static_cast<std::uint8_t>(value)};
}

}  // namespace vyr
