#pragma once
// Who may read which message, and the board's two tables: the message
// listing and the heard list. Nothing here changes the store.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_config.h"
#include "board/message.h"

namespace vyr {

bool can_read_message(const BbsMessage& message, std::string_view user, const BoardConfig& config);

struct ListOptions {
    enum class Field { From, To };
    struct CallFilter {
        std::string callsign;  // upper-case, compared exactly
        Field field = Field::From;
    };
    std::optional<std::uint64_t> limit;     // "LL n": at most n rows
    bool unread_only = false;               // "LM": unread messages addressed to the user
    std::optional<CallFilter> call_filter;  // "L < call", "L > call"
};

// The listing's lines in order: header, rows and "end of messages", or
// "*** No messages ***" and "end of messages". A line's text is only valid
// during the call, so a large board's listing needs no string per row.
void for_each_listing_line(const std::vector<BbsMessage>& messages, const BoardConfig& config, std::string_view user,
                           const ListOptions& options, const std::function<void(std::string_view)>& line);

// Appends the listing's lines.
void list_board_messages(std::vector<std::string>& out, const std::vector<BbsMessage>& messages,
                         const BoardConfig& config, std::string_view user, const ListOptions& options);

// Appends one line per heard station, most recent first ("J").
void list_heard(std::vector<std::string>& out, const HeardList& heard);

// The heard list's stable order, the latest first. Time texts are compared
// byte by byte, as the message listing's dates are.
void sort_heard_by_date_desc(std::vector<std::pair<std::string_view, std::string_view>>& entries);

}  // namespace vyr
