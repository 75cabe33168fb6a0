#pragma once
// One board user's way through the board, whatever carries its link: the
// welcome, each text it sends, room for the answers that waited, a save
// written, the TNC lost, the hang-up. What the transports do differently,
// how an answer goes out and how the user is held back, is handed in as a
// BoardUserLink (listeners/kiss_board.h, listeners/agw_listeners.h). Every
// function runs inside the one hold of the link's lock its input took.
//
// Nothing a board user sent and the link acknowledged is dropped: the
// board input keeps every complete line and what is held is never cut.
// What the user sends while an answer goes out, or while one waits on a
// save, is held, unanswered, and answered in order once the answers
// before it have gone; past a bound the link holds the user back instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/state.h"

namespace vyr {

// Where a board user's answer goes on once a save it waited on is
// written: called on the blocking-work thread with no lock held, with the
// answer line (the acknowledgement or the save-failed line) and the
// save's number.
using BoardResume = std::function<void(std::string answer, std::uint64_t save_seq)>;

// What differs between the transports for a board user.
class BoardUserLink {
public:
    // The answer goes out behind what waits, and the user is held back or
    // let go on as the board then stands; on hang-up its last words go out
    // and the link ends, and `user` is gone.
    virtual void answer(Session& user, const std::vector<std::string>& lines, bool hangup) = 0;
    // Nothing to answer: the user is held back or let go on as the board
    // stands.
    virtual void hold_back(Session& user) = 0;
    // Sends what waits as far as the link takes it now; false when the link
    // sends it by itself, as the user acknowledges what went before (and
    // then tells of the room it made: board_user_room).
    virtual bool send_waiting(Session& user) = 0;
    // Where the user's answer goes on once a save is written.
    virtual BoardResume resume_for(const Session& user) = 0;

protected:
    ~BoardUserLink() = default;
};

// The inputs. `conn` is the user's link, locked.
// A new user: the caller noted in the heard list (written by the store's
// heard writer, off every lock of the link), the greeting and the prompt.
void board_user_welcome(Connection& conn, Session& user, BoardUserLink& link);
// Text the user sent.
void board_user_sent(Connection& conn, Session& user, std::string_view text, BoardUserLink& link);
// The link made room for answers that waited.
void board_user_room(Connection& conn, Session& user, BoardUserLink& link);
// A save the user waited on is written: its answer, then the answers to
// what came meanwhile. Also once the TNC is lost: what came was
// acknowledged too, so the board still takes it.
void board_user_save_written(Connection& conn, Session& user, std::string answer, std::uint64_t save_seq,
                             BoardUserLink& link);
// The TNC is lost (the link's send queue already dropped): the link
// acknowledged every line the user sent, so the board takes the lines it
// still holds (a message finished before the loss is stored); the answers
// have nowhere to go.
void board_user_tnc_lost(Connection& conn, Session& user, BoardUserLink& link);

// What the user sent and the board has not answered yet: the lines that
// wait their turn and what came while an answer waited. The link
// acknowledged all of it, so none of it is dropped.
std::size_t held_input_bytes(const Session& user);

// How much of that is held before the user is held back. A user typing
// while a long answer goes out never comes near it; a flood does.
inline constexpr std::size_t kHeldInputBound = 32 * 1024;

// Whether the board takes more of this user's input now. Not while an
// answer waits on a save (milliseconds), nor once the input it holds has
// reached kHeldInputBound; once held back, not before that is down to half
// the bound, so the link does not go busy and ready again with every frame.
// Answers waiting to be sent are no reason: what the user sends meanwhile
// is held and answered, in order, once they have gone, so a long listing
// never holds the user back. A KISS link holds the user back the AX.25 way
// while this is false (RNR, then RR when it is true again): a real TNC
// takes a long RNR for a dead link (direwolf gives up after its retries,
// about 54 s with its defaults), and a long listing takes minutes at the
// channel's speed.
bool board_takes_input(const Session& user);

// Over AGWPE the server has acknowledged what it hands over, and the only
// way to hold a user back is to read no more of the link, which holds back
// every other session and the monitor too. So the link is read on while a
// user's answers wait on the TNC, whose pace may be slow for minutes, and
// what the user sends meanwhile is kept, up to kAgwHeldInputLimit; the
// link stops only past that, or past kHeldInputBound while an answer waits
// on a save, which is written in milliseconds.
inline constexpr std::size_t kAgwHeldInputLimit = 8 * kHeldInputBound;
bool board_input_waits(const Session& user);

}  // namespace vyr
