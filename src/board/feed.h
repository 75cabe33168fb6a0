#pragma once
// Between a connected session and the board: received text is cut into
// command lines, and reply lines are packed into payloads that fit a frame.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_config.h"
#include "board/session.h"
#include "board/store.h"

namespace vyr {

// Received text not yet answered: complete lines waiting their turn, and the
// line not yet ended. Held by the user's session.
struct BoardInput {
    std::string text;       // complete lines waiting their turn, then at most kBoardInputLimit bytes of an unended one
    bool after_cr = false;  // the last line ended with CR: an LF that comes next belongs to it

    void clear() { *this = {}; }
};

// The longest line not yet ended that is kept (its end); the lines before
// it are what the link holds back (see listeners/board_user.h).
inline constexpr std::size_t kBoardInputLimit = 8192;

// Adds received text, runs every complete line through the interpreter and
// appends the prompt while the session waits for a command. A CR LF pair is
// one line end, also when a frame ends between the two. Without a board
// session nothing is stored or answered. The caller holds the store's lock.
// In Deferred mode a line whose answer waits on a save ends the run: the
// reply carries that save (`ack`), the lines after it stay in `input`, and a
// later call (with more text or none) goes on with them.
// Once the reply holds `reply_budget` bytes of lines, the run ends before the
// next complete line in the same way (`more`, no prompt), so a burst of long
// answers ("J", "L", ...) costs the memory of one at a time.
BoardReply board_feed_text(BoardInput& input, BoardSession* session, BoardStore& store,
                           const BoardConfig& config, std::string_view text,
                           BoardSaveMode mode = BoardSaveMode::Now,
                           std::size_t reply_budget = std::numeric_limits<std::size_t>::max());

// Packs reply lines (joined with CR LF) into payloads of at most `max_bytes`;
// a line longer than that is cut between characters. No trailing empty
// payload, except the single one for a reply of empty lines only.
std::vector<std::string> pack_reply_lines(const std::vector<std::string>& lines, std::size_t max_bytes);

}  // namespace vyr
