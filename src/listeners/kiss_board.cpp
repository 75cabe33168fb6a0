#include "listeners/kiss_board.h"

#include "board/feed.h"
#include "connected/session_link.h"
#include "listeners/incoming.h"

namespace vyr {

namespace {

BoardResume resume_on(ConnectionRef cell, SlotKey key, std::uint64_t generation, AppHostPtr host);

// The board's reply as the link takes it: queued behind what is in flight,
// and the user held back or let go on; on hang-up sent at once followed by
// DISC, and the slot freed.
BoardAnswer reply_answer(const AppHost& host, const Session& s, const BoardReply& reply) {
    BoardAnswer answer{pack_reply_lines(reply.lines, s.max_packet), reply.hangup, std::nullopt};
    if (reply.hangup) host.log_raw("Message board: " + s.remote + " disconnected (link closed)");
    else answer.receiver_busy = !board_takes_input(s);
    return answer;
}

Session* board_user_at(Connection& conn, SlotKey key) {
    return key.table == SlotTable::Incoming ? session_at(conn, key) : nullptr;
}

void carry_out(LinkStep& step, const BoardTask& task) {
    Connection& conn = step.conn();
    const AppHostPtr& host = step.host();
    std::visit(Overloaded{
                   // Heard list, then greeting and prompt into the send queue.
                   [&](const BoardWelcome& w) {
                       Session* s = session_at(conn, w.slot);
                       if (!s) return;
                       const auto lines = board_welcome(conn, *s);
                       if (!lines) return;
                       step.board_answer(w.slot, BoardAnswer{pack_reply_lines(*lines, s->max_packet), false, std::nullopt});
                   },
                   [&](const FeedBoard& f) {
                       Session* s = board_user_at(conn, f.slot);
                       if (!s) return;
                       const auto reply = board_answer(conn, *s, f.text, resume_on(step.cell(), f.slot, s->generation, host));
                       if (reply) step.board_answer(f.slot, reply_answer(*host, *s, *reply));
                   },
                   // An acknowledgement made room in the queue: answers that
                   // waited for it, and the user let go on when the board
                   // takes its input again.
                   [&](const BoardDrained& d) {
                       Session* s = board_user_at(conn, d.slot);
                       if (!s || !s->board_session) return;
                       if (const auto reply = board_drained(conn, *s, resume_on(step.cell(), d.slot, s->generation, host)))
                           step.board_answer(d.slot, reply_answer(*host, *s, *reply));
                       else
                           step.board_answer(d.slot, BoardAnswer{std::nullopt, false, !board_takes_input(*s)});
                   },
               },
               task);
}

// With the TNC lost, what the user's lines are answered with goes nowhere:
// the board takes every line it still holds, answer after answer, until
// none is left or a save must be written first (its resume goes on), or
// the user asked to hang up. The link is locked.
void take_held_lines_after_loss(Connection& conn, Session& s, const BoardResume& resume) {
    for (;;) {
        s.send_queue.clear();
        const auto reply = board_drained(conn, s, resume);
        if (!reply || reply->hangup) return;
    }
}

// A save the user waited on is written: its answer, and the answers to what
// came meanwhile, go out if the session is still the same one.
void resume_board_user(const ConnectionRef& cell, SlotKey key, std::uint64_t generation, const AppHostPtr& host,
                       std::string answer, std::uint64_t save_seq) {
    LinkStep step(cell, host);
    Connection& conn = step.conn();
    Session* s = session_at(conn, key, generation);
    if (!s) return;
    const auto resume = resume_on(cell, key, generation, host);
    const auto reply = board_resume(conn, *s, save_seq, std::move(answer), resume);
    if (!reply) return;
    if (!conn.connected) {
        // Deliberate: also once the TNC is lost. What came after the save
        // was acknowledged too, so the board still takes it.
        if (!reply->hangup) take_held_lines_after_loss(conn, *s, resume);
        return;
    }
    step.board_answer(key, reply_answer(*host, *s, *reply));
    carry_out_board_work(step);
}

BoardResume resume_on(ConnectionRef cell, SlotKey key, std::uint64_t generation, AppHostPtr host) {
    return [cell = std::move(cell), key, generation, host = std::move(host)](std::string answer, std::uint64_t seq) {
        resume_board_user(cell, key, generation, host, std::move(answer), seq);
    };
}

}  // namespace

void carry_out_board_work(LinkStep& step) {
    while (const auto task = step.drain()) carry_out(step, *task);
}

void board_users_after_tnc_loss(const ConnectionRef& cell, const AppHostPtr& host) {
    auto lock = cell->lock();
    Connection& conn = cell->conn;
    for (std::size_t slot = 0; slot < conn.incoming_sessions.size(); ++slot) {
        auto& s = conn.incoming_sessions[slot];
        if (!s || !s->board_session) continue;
        const SlotKey key{SlotTable::Incoming, slot};
        take_held_lines_after_loss(conn, *s, resume_on(cell, key, s->generation, host));
    }
}

}  // namespace vyr
