/*
 * Recognises core event names by linear search and builds the id-only link payload.
 */
#include "station/events.h"

#include <algorithm>

namespace vyr::events {

bool is_core_event(std::string_view name) { return std::find(all.begin(), all.end(), name) != all.end(); }

Json link_payload(const std::string& id) { return Json{{"id", id}}; }

}  // namespace vyr::events
