/*
 * Builds theme colours for tests in one call: a case names the leading ones it needs, and those
 * left out stay unset.
 */
#pragma once
#include <optional>
#include <string>

#include "files/settings.h"

namespace vyr::test {

// Colour set by position: time, call, via, meta, payload, connrx.
inline UnprotoThemeColors colors(std::optional<std::string> time = {}, std::optional<std::string> call = {},
                          std::optional<std::string> via = {}, std::optional<std::string> meta = {},
                          std::optional<std::string> payload = {}, std::optional<std::string> connrx = {}) {
    UnprotoThemeColors c;
    // The parameters are the function's own copies, so their strings can be moved on.
    c.time = std::move(time);
    c.call = std::move(call);
    c.via = std::move(via);
    c.meta = std::move(meta);
    c.payload = std::move(payload);
    c.connrx = std::move(connrx);
    return c;
}

}  // namespace vyr::test
