#pragma once
// One user's conversation with the board and the board's answer to a line.
#include <cstdint>
#include <string>
#include <optional>
#include <variant>
#include <vector>

#include "board/store.h"

namespace vyr {

namespace board_state {
struct Idle {};  // the next line is a command
struct AwaitSubject {
    std::string kind;  // "P" or "B"
};
struct EnterBody {
    std::string to;       // recipient
    std::string subject;  // already cut to 50 characters
    std::string kind;     // "P" or "B"
    std::uint32_t id = 0;  // number reserved for the message
    bool cut = false;      // a line passed the body's bound: it and every line after it were dropped
};
struct ConfirmDelete {
    std::uint32_t id = 0;  // message number asked about
};
struct ConfirmKillRead {};
}  // namespace board_state

using BoardSessionState =
    std::variant<board_state::Idle, board_state::AwaitSubject, board_state::EnterBody,
                 board_state::ConfirmDelete, board_state::ConfirmKillRead>;

struct BoardSession {
    std::string callsign;           // user's callsign, upper-case; compared byte for byte
    std::string body;               // message text being entered; empty otherwise
    std::string pending_to;         // recipient of the last send command, until the subject arrives
    std::vector<std::string> path;  // digipeaters by which the user came; empty for the console
    BoardSessionState state;        // Idle for a new session

    // A new conversation: the callsign and path given, everything else empty.
    static BoardSession open(std::string callsign, std::vector<std::string> path = {}) {
        BoardSession s;
        s.callsign = std::move(callsign);
        s.path = std::move(path);
        return s;
    }
    bool is_idle() const { return std::holds_alternative<board_state::Idle>(state); }
};

// How a command's saves are made: at once, holding the store's lock across
// the write, or handed back in the reply as snapshots for the caller to
// write once it has released its locks (every board user on a link, and the
// console), so no one waits behind another's disk write.
enum class BoardSaveMode : std::uint8_t { Now, Deferred };

// A deferred save whose failure is only logged ("read-mark", "pin", ...).
struct BoardSilentSave {
    DataSnapshot snapshot;
    std::string what;
};

// A deferred save the user is answered for: `text` once it is written, the
// save-failed line if it fails (logged as the `what` save's: "data",
// "pin"). Nothing more may be answered before it.
struct BoardAckSave {
    DataSnapshot snapshot;
    std::string text;
    std::string what = "data";
};

struct BoardReply {
    std::vector<std::string> lines;  // reply lines without line ends; one may hold "\n"
    bool hangup = false;             // true only after "B"
    std::vector<BoardSilentSave> saves;  // Deferred mode only
    std::optional<BoardAckSave> ack;     // Deferred mode only; comes after `lines`
    bool more = false;  // lines wait in the input until these have gone out (a reply budget was spent)
};

}  // namespace vyr
