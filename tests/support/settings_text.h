#pragma once
// Settings files told apart by their callsign: the text of a whole valid
// file with a given callsign, and the callsign a load found.
#include <string>
#include <variant>

#include "files/settings_file.h"

namespace vyr::test {

inline std::string settings_text_with_callsign(const std::string& callsign) {
    auto s = default_settings();
    s.callsign = callsign;
    return settings_to_json(s).dump(2);
}

// "<none>" when the load found no settings.
inline std::string callsign_of(const SettingsLoad& load) {
    const auto* s = std::get_if<AppSettings>(&load);
    return s ? s->callsign : "<none>";
}

}  // namespace vyr::test
