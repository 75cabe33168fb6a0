// A remote user's (or the sysop's) whole conversation with the board: the
// received bytes cut into lines by the input feed and run through the
// interpreter, against a store that starts empty for every input.
#include <algorithm>

#include "board/feed.h"
#include "board/interpreter.h"
#include "fuzz/fuzz_entries.h"
#include "files/data_dir.h"

namespace vyr::fuzz {
namespace {

void conversation(Input input) {
    if (input.empty()) return;
    const bool sysop = (input[0] & 1) != 0;
    BoardConfig config{"FUZZ BBS", {"QQ0SYS"}, {"ALL", "QST"}, (input[0] & 2) != 0};
    BoardStore store;
    store.data_file = data_path("pbbs_data.json");
    store.heard_file = data_path("pbbs_heard.json");
    BoardSession session = BoardSession::open(sysop ? "QQ0SYS" : "QQ0USR", {"QQ0DIG"});
    BoardInput pending;
    std::size_t pos = 1;
    while (pos < input.size()) {
        // Frames of the size the input asks for, as they would arrive.
        const std::size_t n = std::min<std::size_t>(input.size() - pos, 1 + input[pos] % 80);
        const auto reply = board_feed_text(pending, &session, store, config, as_text(input.subspan(pos, n)));
        pos += n;
        if (pending.text.size() > kBoardInputLimit) fuzz_fail("board", "unread input past its limit", input);
        if (reply.hangup) return;
        for (const auto& payload : pack_reply_lines(reply.lines, 236))
            if (payload.size() > 236) fuzz_fail("board", "reply payload larger than a frame", input);
    }
    // The same lines straight into the interpreter, as the sysop console sends them.
    BoardSession console = BoardSession::open("QQ0SYS");
    std::string_view text = as_text(input.subspan(1));
    while (!text.empty()) {
        const auto end = text.find('\n');
        (void)board_process_command(console, text.substr(0, end), store, config);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

VYR_FUZZ_ENTRY("board", conversation, {});

}  // namespace
}  // namespace vyr::fuzz
