/*
 * Converts the settings record to and from JSON. Both directions walk the same field list with a
 * visitor, and the field's type picks the matching read or to_json overload. Reading starts from
 * the defaults, overwrites what the input names and stops at the first error, which comes back as
 * text in place of a record. Only types and integer widths are checked here: a kissT1Ms of 5 is
 * accepted and is raised to 100 only by apply_read_clamps. Writing puts out every key, with null
 * for an optional that is unset.
 */
#include "files/settings.h"

#include <limits>
#include <string_view>
#include <type_traits>

namespace vyr {
namespace {

// The one list of the record's keys, in file order. Every reader and writer
// walks it, so a key cannot be read and forgotten on write.
template <class Record, class F>
void for_each_field(Record& s, F&& f) {
    // The order is part of the format: the array form is read by position, so a key inserted in
    // the middle shifts the meaning of every element after it. A new key also has to be counted in
    // kSettingsKeyCount, or a full array is refused, and in the 49 of the length message. Record
    // may be const, which lets the writer use the same list.
    f("protocol", s.protocol);
    f("callsign", s.callsign);
    f("host", s.host);
    f("port", s.port);
    f("autoConnect", s.autoConnect);
    f("beaconEnabled", s.beaconEnabled);
    f("beacon", s.beacon);
    f("beaconInterval", s.beaconInterval);
    f("beaconDest", s.beaconDest);
    f("beaconVia", s.beaconVia);
    f("fontSize", s.fontSize);
    f("monFontSize", s.monFontSize);
    f("appFontSize", s.appFontSize);
    f("connFontSize", s.connFontSize);
    f("unprotoFontSize", s.unprotoFontSize);
    f("rawKissDisplay", s.rawKissDisplay);
    f("debugTxEnabled", s.debugTxEnabled);
    f("deduplicatePackets", s.deduplicatePackets);
    f("simpleUnproto", s.simpleUnproto);
    f("onlyUnproto", s.onlyUnproto);
    f("hideVia", s.hideVia);
    f("unprotoIgnoredDestinations", s.unprotoIgnoredDestinations);
    f("unprotoTo", s.unprotoTo);
    f("unprotoVia", s.unprotoVia);
    f("windowWidth", s.windowWidth);
    f("windowHeight", s.windowHeight);
    f("windowX", s.windowX);
    f("windowY", s.windowY);
    f("windowMaximized", s.windowMaximized);
    f("theme", s.theme);
    f("unprotoColors", s.unprotoColors);
    f("kissP", s.kissP);
    f("kissSlotTime", s.kissSlotTime);
    f("kissTxdelay", s.kissTxdelay);
    f("kissT1Ms", s.kissT1Ms);
    f("kissT2Ms", s.kissT2Ms);
    f("kissT3Ms", s.kissT3Ms);
    f("kissKaCheckMs", s.kissKaCheckMs);
    f("kissN2Max", s.kissN2Max);
    f("messageBoardEnabled", s.messageBoardEnabled);
    f("messageBoardCallsign", s.messageBoardCallsign);
    f("messageBoardSsid", s.messageBoardSsid);
    f("messageBoardSysops", s.messageBoardSysops);
    f("messageBoardPrivacy", s.messageBoardPrivacy);
    f("messageBoardPublicAliases", s.messageBoardPublicAliases);
    f("messageBoardMaxPacketSize", s.messageBoardMaxPacketSize);
    f("soundConnect", s.soundConnect);
    f("soundBell", s.soundBell);
    f("soundVolume", s.soundVolume);
}

template <class Colors, class F>
void for_each_color(Colors& c, F&& f) {
    // This order gives the positions of the array form of a theme's colours, as the list above
    // does for the record.
    f("time", c.time);
    f("call", c.call);
    f("via", c.via);
    f("meta", c.meta);
    f("payload", c.payload);
    f("connrx", c.connrx);
}

// Must equal the number of calls in for_each_color; the length message further down spells the 6
// out as well.
constexpr std::size_t kColorCount = 6;

// ---- reading -------------------------------------------------------------

using ReadError = std::optional<std::string>;

// How the reader names a value it did not expect.
std::string describe(const ParsedJson& v) {
    // Scalars are shown with their value, arrays and objects only by kind, so a message does not
    // grow with a large nested value.
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// A number where a boolean belongs gives "invalid type: integer `1`, expected a boolean".
std::string invalid_type(const ParsedJson& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

template <class Int>
constexpr const char* int_name() {
    // These names appear in both error texts of the integer reader, so a field of another width
    // needs its own line here.
    if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
}

ReadError read(const ParsedJson& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

ReadError read(const ParsedJson& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

// Whole numbers only: 10.0 and 1e2 are floats to the parser and refused.
template <class Int>
    requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
ReadError read(const ParsedJson& v, Int& out) {
    // is_number_integer is true for signed and unsigned numbers alike; the sign is sorted out
    // below.
    if (!v.is_number_integer()) return invalid_type(v, int_name<Int>());
    const auto out_of_range = "invalid value: integer `" + v.dump() + "`, expected " + int_name<Int>();
    // Values stored as unsigned are compared as 64-bit unsigned, so one above the signed 64-bit
    // maximum cannot turn negative and slip through. For a u8, 255 is taken and 300 gives "invalid
    // value: integer `300`, expected u8".
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return out_of_range;
        out = static_cast<Int>(n);
    } else {
        const auto n = v.get<std::int64_t>();
        // For an unsigned field the minimum is 0, so -1 is refused here before the cast could wrap
        // it to a large number.
        if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
            return out_of_range;
        }
        out = static_cast<Int>(n);
    }
    return std::nullopt;
}

ReadError read_protocol_name(const std::string& name, Protocol& out) {
    // The comparison is exact: "kiss" is an unknown variant.
    if (name == "AGWPE") {
        out = Protocol::AGWPE;
    } else if (name == "KISS") {
        out = Protocol::KISS;
    } else {
        return "unknown variant `" + name + "`, expected `AGWPE` or `KISS`";
    }
    return std::nullopt;
}

ReadError read(const ParsedJson& v, Protocol& out) {
    if (v.is_string()) return read_protocol_name(v.get<std::string>(), out);
    // The name may also come as the single key of an object whose value is null: {"KISS": null}
    // reads like "KISS", while {"KISS": 1} is refused for its value.
    if (v.is_object()) {
        if (v.size() != 1) return std::string("invalid value: map, expected map with a single key");
        const auto member = v.begin();
        if (!member.value().is_null()) return invalid_type(member.value(), "unit variant");
        return read_protocol_name(member.key(), out);
    }
    return invalid_type(v, "enum Protocol");
}

// Declared ahead because the colour reader below calls it for its optional strings, while its body
// has to follow the map reader that it calls itself.
template <class T>
ReadError read(const ParsedJson& v, std::optional<T>& out);

ReadError read(const ParsedJson& v, UnprotoThemeColors& out) {
    // Cleared first, so a colour the input does not name ends up unset.
    out = UnprotoThemeColors{};
    ReadError err;
    if (v.is_object()) {
        // Spelled out rather than a structured binding: clang 14 (the fuzz
        // build) cannot capture a binding in the lambda.
        for (const auto& item : v.items()) {
            const std::string& key = item.key();
            const ParsedJson& member = item.value();
            // A key that matches none of the names is passed over without an error. The error is
            // tested once the walk is done, since a visitor cannot end the walk early.
            for_each_color(out, [&](std::string_view name, std::optional<std::string>& color) {
                if (!err && name == key) err = read(member, color);
            });
            if (err) return err;
        }
        return std::nullopt;
    }
    if (v.is_array()) {
        // A shorter array is fine: one element sets only time and leaves the other five unset.
        if (v.size() > kColorCount) {
            return "invalid length " + std::to_string(v.size()) + ", expected struct UnprotoThemeColors with 6 elements";
        }
        std::size_t index = 0;
        for_each_color(out, [&](std::string_view, std::optional<std::string>& color) {
            // The bound matters because indexing a const JSON array past its end is undefined; the
            // walk still visits all six colours when the array is shorter.
            if (!err && index < v.size()) err = read(v[index], color);
            ++index;
        });
        return err;
    }
    return invalid_type(v, "struct UnprotoThemeColors");
}

ReadError read(const ParsedJson& v, UnprotoColorMap& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    // Theme names are not checked here; normalize_unproto_colors later removes those it does not
    // know.
    for (const auto& [theme, colors] : v.items()) {
        UnprotoThemeColors parsed;
        if (auto err = read(colors, parsed)) return err;
        out[theme] = std::move(parsed);
    }
    return std::nullopt;
}

template <class T>
ReadError read(const ParsedJson& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    // Parsed into a separate value, so a failed read leaves the field as it was.
    T value{};
    if (auto err = read(v, value)) return err;
    out = std::move(value);
    return std::nullopt;
}

// Added once, by settings_from_value, so a bad colour deep in a theme is reported with the key
// "unprotoColors" and not with the theme or colour name.
std::string at_key(std::string message, std::string_view key) {
    return message + " for key \"" + std::string(key) + "\"";
}

// ---- writing -------------------------------------------------------------

template <class J>
J to_json(const std::string& v) { return v; }
template <class J>
J to_json(bool v) { return v; }
template <class J, class Int>
    requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
J to_json(Int v) {
    // Widened to the 64-bit type of the same sign, so -5 stays negative and an 8-bit SSID is
    // stored as a number.
    if constexpr (std::is_signed_v<Int>) return static_cast<std::int64_t>(v);
    else return static_cast<std::uint64_t>(v);
}
// Writes the same spelling that read_protocol_name accepts, so a saved protocol reads back
// unchanged.
template <class J>
J to_json(Protocol v) { return protocol_name(v); }
template <class J>
J to_json(const UnprotoColorMap& map) {
    J out = J::object();
    for (const auto& [theme, colors] : map) {
        J set = J::object();
        for_each_color(colors, [&](const char* key, const std::optional<std::string>& color) {
            // An unset colour is written as null instead of being left out, so each theme has all
            // six keys; null reads back as unset.
            set[key] = color ? J(*color) : J(nullptr);
        });
        out[theme] = std::move(set);
    }
    return out;
}
template <class J, class T>
J to_json(const std::optional<T>& v) {
    return v ? to_json<J>(*v) : J(nullptr);
}

template <class J>
J write_record(const AppSettings& s) {
    J out = J::object();
    // The generic lambda is instantiated for each field type, so a field of a new type needs a
    // to_json overload, and a read overload for the other direction.
    for_each_field(s, [&](const char* key, const auto& field) { out[key] = to_json<J>(field); });
    return out;
}

}  // namespace

const char* protocol_name(Protocol protocol) { return protocol == Protocol::KISS ? "KISS" : "AGWPE"; }

AppSettings default_settings() { return AppSettings{}; }

std::variant<AppSettings, std::string> settings_from_value(const ParsedJson& value) {
    // Keys missing from the input keep these defaults, so a file with fewer keys still loads. On
    // an error the partly filled record is discarded.
    AppSettings s = default_settings();
    ReadError err;
    if (value.is_object()) {
        for (const auto& item : value.items()) {
            const std::string& key = item.key();
            const ParsedJson& member = item.value();
            // The whole list is walked for each member, and a member whose name is not in it is
            // ignored. The err test keeps the first error from being overwritten.
            for_each_field(s, [&](std::string_view name, auto& field) {
                if (!err && name == key) {
                    if (auto e = read(member, field)) err = at_key(*e, name);
                }
            });
            if (err) return *err;
        }
        return s;
    }
    if (value.is_array()) {
        if (value.size() > kSettingsKeyCount) {
            return "invalid length " + std::to_string(value.size()) + ", expected struct AppSettings with 49 elements";
        }
        std::size_t index = 0;
        for_each_field(s, [&](std::string_view name, auto& field) {
            // Fields past the end of a shorter array keep their defaults, and this test also keeps
            // the index within the array.
            if (!err && index < value.size()) {
                if (auto e = read(value[index], field)) err = at_key(*e, name);
            }
            ++index;
        });
        if (err) return *err;
        return s;
    }
    // Reached by scalars and null: null gives "invalid type: null, expected struct AppSettings".
    return invalid_type(value, "struct AppSettings");
}

Json settings_to_json(const AppSettings& settings) { return write_record<Json>(settings); }

// nlohmann::json sorts object keys by name, so the order of the field list does not show in this
// form.
nlohmann::json settings_to_value(const AppSettings& settings) { return write_record<nlohmann::json>(settings); }

}  // namespace vyr
