#pragma once
// The events the core raises to the client (their names: text/event_names.h).
// Payloads are JSON objects with snake_case keys; the web server writes their
// keys in byte order, the client reads them by name.
#include <string>
#include <string_view>

#include "text/event_names.h"
#include "text/json.h"

namespace vyr::events {

bool is_core_event(std::string_view name);

// {"id": id} of "tnc-connected" and "tnc-disconnected".
Json link_payload(const std::string& id);

}  // namespace vyr::events
