#pragma once
// The JSON forms of the two board files: the pretty-printed text written and
// the strict reading rules (a file that breaks one is unreadable as a whole).
#include <optional>
#include <string>
#include <string_view>

#include "board/message.h"

namespace vyr {

// Pretty-printed, two blanks per level, no line end after the closing brace.
// Text that is not valid UTF-8 is written with U+FFFD in its place.
std::string board_data_to_text(const std::vector<BbsMessage>& messages, std::uint32_t next_id);
std::string heard_list_to_text(const HeardList& heard);

// None when the text is not a readable "pbbs_data.json" / "pbbs_heard.json".
std::optional<BbsData> board_data_from_text(std::string_view text);
std::optional<HeardList> heard_list_from_text(std::string_view text);

}  // namespace vyr
