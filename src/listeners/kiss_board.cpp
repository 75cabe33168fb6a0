#include "listeners/kiss_board.h"

#include "board/feed.h"
#include "text/packet_text.h"
#include "connected/session_actions.h"
#include "connected/session_link.h"
#include "listeners/incoming.h"

namespace vyr {

namespace {

// The board said "B": the reply goes out at once, without waiting for
// acknowledgements, then DISC, and the slot is freed.
void hang_up(Connection& conn, const ConnectionRef& cell, Session& s, const std::vector<std::string>& lines,
             const AppHostPtr& host) {
    host->log_raw("Message board: " + s.remote + " disconnected (link closed)");
    hang_up_session(s.key(), pack_reply_lines(lines, s.max_packet), conn, cell, host);
}

}  // namespace

void welcome_board_user(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host,
                        const std::string&, std::uint8_t) {
    Session* s = session_at(conn, key);
    if (!s) return;
    const auto lines = board_welcome(conn, *s);
    if (!lines) return;
    queue_board_reply(*s, *lines);
    send_next_iframe(key, conn, cell, host);
}

namespace {

// Holds the user back the AX.25 way while the board takes no more of its
// input, and lets it go on when it does again (RNR, RR).
void pace_board_user(Connection& conn, const ConnectionRef& cell, SlotKey key, std::uint64_t generation,
                     const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid) {
    Session* s = session_at(conn, key, generation);
    if (!s) return;
    SessionOutput out;
    set_own_receiver_busy(*s, !board_takes_input(*s), out);
    execute_session_actions(out.actions, conn, cell, host, source_call, source_ssid);
}

// The board's reply to a user: queued behind what is in flight, or on
// hang-up sent at once followed by DISC.
void deliver_reply(Connection& conn, const ConnectionRef& cell, Session& s, const BoardReply& reply,
                   const AppHostPtr& host) {
    if (reply.hangup) {
        hang_up(conn, cell, s, reply.lines, host);
        return;
    }
    queue_board_reply(s, reply.lines);
    send_next_iframe(s.key(), conn, cell, host);
}

BoardResume resume_on(ConnectionRef cell, SlotKey key, std::uint64_t generation, AppHostPtr host);

// A save the user waited on is written: its answer, and the answers to what
// came meanwhile, go out if the session is still the same one.
void resume_board_user(const ConnectionRef& cell, SlotKey key, std::uint64_t generation, const AppHostPtr& host,
                       std::string answer, std::uint64_t save_seq) {
    auto lock = cell->lock();
    Connection& conn = cell->conn;
    if (!conn.connected) return;
    Session* s = session_at(conn, key, generation);
    if (!s) return;
    const auto reply = board_resume(conn, *s, save_seq, std::move(answer), resume_on(cell, key, generation, host));
    if (!reply) return;
    const auto [call, ssid] = local_address(conn, *s);
    deliver_reply(conn, cell, *s, *reply, host);
    pace_board_user(conn, cell, key, generation, host, call, ssid);
}

BoardResume resume_on(ConnectionRef cell, SlotKey key, std::uint64_t generation, AppHostPtr host) {
    return [cell = std::move(cell), key, generation, host = std::move(host)](std::string answer, std::uint64_t seq) {
        resume_board_user(cell, key, generation, host, std::move(answer), seq);
    };
}

// An acknowledgement made room in the queue: answers that waited for it.
void drained_board_user(Connection& conn, const ConnectionRef& cell, SlotKey key, const AppHostPtr& host,
                        const std::string& source_call, std::uint8_t source_ssid) {
    Session* s = key.table == SlotTable::Incoming ? session_at(conn, key) : nullptr;
    if (!s || !s->board_session) return;
    const auto generation = s->generation;
    if (const auto reply = board_drained(conn, *s, resume_on(cell, key, generation, host)))
        deliver_reply(conn, cell, *s, *reply, host);
    pace_board_user(conn, cell, key, generation, host, source_call, source_ssid);
}

}  // namespace

void feed_board_input(Connection& conn, const ConnectionRef& cell, SlotKey key, const std::string& text,
                      const AppHostPtr& host, const std::string& source_call, std::uint8_t source_ssid) {
    Session* s = key.table == SlotTable::Incoming ? session_at(conn, key) : nullptr;
    if (!s) return;
    const auto generation = s->generation;
    const auto reply = board_answer(conn, *s, text, resume_on(cell, key, generation, host));
    if (!reply) return;
    deliver_reply(conn, cell, *s, *reply, host);
    pace_board_user(conn, cell, key, generation, host, source_call, source_ssid);
}

const BoardWork& kiss_board_work() {
    static const BoardWork work{&welcome_board_user, &feed_board_input, &drained_board_user};
    return work;
}

}  // namespace vyr
