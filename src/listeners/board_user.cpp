#include "listeners/board_user.h"

#include <utility>

#include "board/feed.h"
#include "board/interpreter.h"
#include "board/shared_store.h"
#include "board/store.h"
#include "connected/session_link.h"

namespace vyr {

namespace {

// Posts the reply's saves; the reply keeps only its lines.
void post_board_saves(Connection& conn, Session& user, BoardReply& reply, BoardUserLink& link) {
    for (auto& save : reply.saves)
        run_outside_locks(conn, [save = std::move(save), shared = conn.board.store] {
            log_board_save_failure(save, save_data_snapshot(shared, save.snapshot).error);
        });
    reply.saves.clear();
    if (!reply.ack) return;
    BoardUser& b = *user.board_user;
    b.saving = true;
    const auto seq = ++b.save_seq;
    run_outside_locks(conn, [ack = std::move(*reply.ack), shared = conn.board.store, resume = link.resume_for(user),
                             seq] {
        const auto outcome = save_data_snapshot(shared, ack.snapshot);
        resume(board_save_answer(ack, outcome.error), seq);
    });
    reply.ack.reset();
}

// Received text through the board interpreter, none when the board has no
// store. The saves it makes are written off every lock, through the link's
// post_blocking: one whose failure is only logged at once; one the user is
// answered for marks the user as waiting, holds whatever arrives until it
// is written (answered with an empty reply), and then resumes. While the
// send queue holds kSendQueueLimit bytes or more, what arrives is held,
// unanswered; an answer that fills it leaves the lines after it waiting
// (the reply's `more`).
std::optional<BoardReply> board_reply(Connection& conn, Session& user, std::string_view text, BoardUserLink& link) {
    if (!conn.board.store) return std::nullopt;
    BoardUser& b = *user.board_user;
    const auto queued = send_queue_bytes(user);
    if (queued >= kSendQueueLimit) b.paused = true;
    if (b.saving || b.paused) {
        // Never cut: the link has acknowledged it. The link keeps it small
        // instead (board_takes_input, board_input_waits).
        b.held += text;
        return BoardReply{};
    }
    BoardReply reply;
    {
        auto store = conn.board.store->lock();
        reply = board_feed_text(b.input, &b.session, *store, conn.board.config, text, BoardSaveMode::Deferred,
                                kSendQueueLimit - queued);
    }
    b.paused = reply.more;
    post_board_saves(conn, user, reply, link);
    return reply;
}

// Once the send queue is below its bound again: the answers to what
// waited. None when nothing waits or the queue is still full.
std::optional<BoardReply> room_reply(Connection& conn, Session& user, BoardUserLink& link) {
    BoardUser& b = *user.board_user;
    if (!b.paused || b.saving || send_queue_bytes(user) >= kSendQueueLimit) return std::nullopt;
    b.paused = false;
    return board_reply(conn, user, std::exchange(b.held, {}), link);
}

// With the TNC gone the answers have nowhere to go: the board takes every
// line it still holds, answer after answer, until none is left, a save must
// be written first (its answer goes on from there) or the user hangs up.
void take_held_lines(Connection& conn, Session& user, BoardUserLink& link) {
    for (;;) {
        const auto reply = room_reply(conn, user, link);
        if (!reply || reply->hangup) return;
    }
}

// The reply goes to the user; false when it ended the link (or the link is
// lost, when the lines it still holds are taken instead).
bool deliver(Connection& conn, Session& user, const BoardReply& reply, BoardUserLink& link) {
    if (!conn.connected) {
        if (!reply.hangup) take_held_lines(conn, user, link);
        return false;
    }
    link.answer(user, reply.lines, reply.hangup);
    return !reply.hangup;
}

// After an answer, or when the link made room: what waits goes out as the
// link takes it, and the lines that waited for room are answered.
void go_on(Connection& conn, Session& user, BoardUserLink& link, bool room_made) {
    for (;;) {
        if (!link.send_waiting(user) && !room_made) return;
        room_made = false;
        const auto reply = room_reply(conn, user, link);
        if (!reply) {
            link.hold_back(user);
            return;
        }
        if (!deliver(conn, user, *reply, link)) return;
    }
}

}  // namespace

void board_user_welcome(Connection& conn, Session& user, BoardUserLink& link) {
    if (!conn.board.store) return;
    BoardReply welcome;
    {
        auto store = conn.board.store->lock();
        note_heard(*store, user.remote);
        conn.board.store->heard_changed();
        const auto& callsign = user.board_user->session.callsign;
        welcome.lines = board_greeting(callsign, store->messages, conn.board.config);
        welcome.lines.push_back(board_prompt(callsign, conn.board.config.sysops));
    }
    if (deliver(conn, user, welcome, link)) go_on(conn, user, link, false);
}

void board_user_sent(Connection& conn, Session& user, std::string_view text, BoardUserLink& link) {
    const auto reply = board_reply(conn, user, text, link);
    if (reply && deliver(conn, user, *reply, link)) go_on(conn, user, link, false);
}

void board_user_room(Connection& conn, Session& user, BoardUserLink& link) { go_on(conn, user, link, true); }

void board_user_save_written(Connection& conn, Session& user, std::string answer, std::uint64_t save_seq,
                             BoardUserLink& link) {
    BoardUser& b = *user.board_user;
    if (!b.saving || b.save_seq != save_seq) return;
    b.saving = false;
    BoardReply reply;
    reply.lines.push_back(std::move(answer));
    // Lines the user sent before the save's and those held since go on now.
    if (auto more = board_reply(conn, user, std::exchange(b.held, {}), link)) {
        for (auto& line : more->lines) reply.lines.push_back(std::move(line));
        reply.hangup = more->hangup;
    }
    if (deliver(conn, user, reply, link)) go_on(conn, user, link, false);
}

void board_user_tnc_lost(Connection& conn, Session& user, BoardUserLink& link) { take_held_lines(conn, user, link); }

std::size_t held_input_bytes(const Session& user) {
    return user.board_user ? user.board_user->held.size() + user.board_user->input.text.size() : 0;
}

bool board_takes_input(const Session& user) {
    if (user.board_user && user.board_user->saving) return false;
    const auto held = held_input_bytes(user);
    return user.own_busy ? held <= kHeldInputBound / 2 : held < kHeldInputBound;
}

bool board_input_waits(const Session& user) {
    const auto held = held_input_bytes(user);
    return held >= kAgwHeldInputLimit || (user.board_user && user.board_user->saving && held >= kHeldInputBound);
}

}  // namespace vyr
