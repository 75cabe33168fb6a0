#include "listeners/kiss_board.h"

#include "board/feed.h"
#include "connected/session_link.h"
#include "listeners/board_user.h"

namespace vyr {

namespace {

class KissBoardLink final : public BoardUserLink {
public:
    explicit KissBoardLink(LinkStep& step) : step_(step) {}

    // Queued behind what is in flight, and the user held back or let go
    // on; on hang-up sent at once followed by DISC, and the slot freed.
    void answer(Session& user, const std::vector<std::string>& lines, bool hangup) override {
        BoardAnswer answer{pack_reply_lines(lines, user.max_packet), hangup, std::nullopt};
        if (hangup) step_.host()->log_raw("Message board: " + user.remote + " disconnected (link closed)");
        else answer.receiver_busy = !board_takes_input(user);
        step_.board_answer(user.key(), answer);
    }
    void hold_back(Session& user) override {
        step_.board_answer(user.key(), BoardAnswer{std::nullopt, false, !board_takes_input(user)});
    }
    // The link sends what waits as the user acknowledges what went before.
    bool send_waiting(Session&) override { return false; }
    BoardResume resume_for(const Session& user) override;

private:
    LinkStep& step_;
};

// A save the user waited on is written: its answer, in a step of its own,
// if the session is still the same one.
void save_written(const ConnectionRef& cell, SlotKey key, std::uint64_t generation, const AppHostPtr& host,
                  std::string answer, std::uint64_t save_seq) {
    LinkStep step(cell, host);
    Session* user = session_at(step.conn(), key, generation);
    if (!user || !user->board_user) return;
    KissBoardLink link(step);
    board_user_save_written(step.conn(), *user, std::move(answer), save_seq, link);
    carry_out_board_work(step);
}

BoardResume KissBoardLink::resume_for(const Session& user) {
    return [cell = step_.cell(), key = user.key(), generation = user.generation, host = step_.host()](
               std::string answer, std::uint64_t seq) { save_written(cell, key, generation, host, std::move(answer), seq); };
}

}  // namespace

void carry_out_board_work(LinkStep& step) {
    while (const auto work = step.drain()) {
        Session* user = session_at(step.conn(), board_task_slot(*work));
        if (!user || !user->board_user) continue;
        KissBoardLink link(step);
        std::visit(Overloaded{
                       [&](const BoardWelcome&) { board_user_welcome(step.conn(), *user, link); },
                       [&](const FeedBoard& f) { board_user_sent(step.conn(), *user, f.text, link); },
                       [&](const BoardDrained&) { board_user_room(step.conn(), *user, link); },
                       [&](const BoardTncLost&) { board_user_tnc_lost(step.conn(), *user, link); },
                   },
                   *work);
    }
}

}  // namespace vyr
