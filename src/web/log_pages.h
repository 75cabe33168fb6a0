#pragma once
// Read-only pages over the daily log folder: an HTML index and one file as
// text. Only names that the index would list can be fetched, and never
// through a link, so nothing outside the log folder is ever read.
#include <string>
#include <string_view>

#include "web/response.h"

namespace vyr {

WebResponse logs_index();
// `name` is the percent-decoded path segment after "/api/logs/".
WebResponse log_file(std::string_view name);

}  // namespace vyr
