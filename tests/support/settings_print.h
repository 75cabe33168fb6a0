/*
 * GoogleTest finds these printers by argument-dependent lookup, so they sit in vyr with the record
 * types, not in vyr::test.
 */
#pragma once
// Readable failure output for settings records in test assertions.
#include <ostream>

#include "files/normalize.h"
#include "files/settings.h"

namespace vyr {

inline void PrintTo(const AppSettings& s, std::ostream* os) { *os << settings_to_json(s).dump(); }

inline void PrintTo(const UnprotoThemeColors& c, std::ostream* os) {
    AppSettings s;
    // Borrows the whole-settings serializer for one theme's colours; the key set here must match
    // the one looked up below.
    s.unprotoColors = UnprotoColorMap{{"", c}};
    *os << settings_to_json(s).at("unprotoColors").at("").dump();
}

// An absent SSID prints as none, so it stays distinct from an SSID of 0.
inline void PrintTo(const CallSsid& c, std::ostream* os) {
    *os << '"' << c.base << "\" ssid " << (c.ssid ? std::to_string(*c.ssid) : std::string("none"));
}

}  // namespace vyr
