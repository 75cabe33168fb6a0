#pragma once
// One step of the link per input: a received frame, "the time is now t",
// an operator's request, a board answer and the TNC's loss each enter
// through a LinkStep, which holds the Connection's lock for the whole step,
// builds what the link is told (SessionContext) in one place, runs the link
// (ax25/) and drains what it decided, in order (ax25/link_drain.h): every
// frame the drain meets is written here and whether it was written goes
// back to the link.
//
// Board work the link decides on (a welcome, received text, room after an
// acknowledgement, the TNC lost) is not done here: drain hands it back to
// the caller, the listener that owns the board, which answers it
// (board_answer) and drains on, still in the same step.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "station/host.h"
#include "station/state.h"
#include "station/task.h"
#include "ax25/ax25.h"
#include "ax25/link_drain.h"
#include "ax25/session_machine.h"

namespace vyr {

struct DispatchTarget {
    enum class Kind : std::uint8_t { AllTabs, IncomingSlot };
    Kind kind = Kind::AllTabs;
    std::uint64_t index = 0;  // the incoming slot

    static DispatchTarget all_tabs() { return {}; }
    static DispatchTarget incoming_slot(std::uint64_t index) { return {Kind::IncomingSlot, index}; }
};

using BoardTask = std::variant<BoardWelcome, FeedBoard, BoardDrained, BoardTncLost>;

// The board user a piece of board work is for.
inline SlotKey board_task_slot(const BoardTask& task) {
    return std::visit([](const auto& work) { return work.slot; }, task);
}

class LinkStep : private LinkSessions {
public:
    // Takes the lock. `token` is the calling task's: a task aborted while it
    // waited for the lock does nothing (aborted()).
    LinkStep(const ConnectionRef& cell, AppHostPtr host, const TaskToken& token = {});
    LinkStep(const LinkStep&) = delete;
    LinkStep& operator=(const LinkStep&) = delete;

    bool aborted() const { return aborted_; }
    Connection& conn() { return cell_->conn; }
    const ConnectionRef& cell() const { return cell_; }
    const AppHostPtr& host() const { return host_; }

    // The inputs. Each adds what the link decided to the list, where the
    // list stands (board_answer: before what followed the board work).
    void received(const Ax25Frame& frame, DispatchTarget target);
    void time(Session& session);
    void request(Session& session, const OperatorRequest& request);
    void board_answer(SlotKey key, const BoardAnswer& answer);
    // The TNC is lost: every session of the link takes the loss.
    void tnc_lost();
    // A frame the link built for no session (a refused caller's answer, the
    // DISC that ends a refused chat after its pause), written in its turn.
    void send(LinkFrame frame);

    // Carries out the list in order until it meets board work, which it
    // hands back; none once the list is done (then every session's timer
    // task is set to its next deadline). Only a frame's write happens here:
    // the link resolves everything else itself.
    std::optional<BoardTask> drain();
    // The whole list, for a step no board work can come of.
    void finish();

    // The answer of the operator's request: its refusal or the error of the
    // write of its frame; none when it took effect.
    std::optional<std::string> take_error() { return std::exchange(error_, std::nullopt); }

private:
    // What the link is told with an input, for sessions that answer as
    // `local`; and for one session of this link.
    SessionContext link_context(std::pair<std::string, std::uint8_t> local) const;
    SessionContext context_of(const Session& session) const;
    LinkRecord* session(SlotKey key) override;
    SessionContext context(const LinkRecord& session) override;
    void add(SessionOutput& out);
    // Carries out one output; board work is handed back.
    std::optional<BoardTask> carry_out(LinkOutput& output);

    ConnectionRef cell_;
    AppHostPtr host_;
    std::unique_lock<std::mutex> lock_;
    bool aborted_ = false;
    LinkDrain drain_;
    bool ran_ = false;  // the link decided something: its deadlines may have moved
    std::optional<std::string> error_;
};

// A received frame for the tab sessions or an incoming slot, in a step of
// its own; board work is dropped (only the listeners carry it out).
void dispatch_to_sessions(DispatchTarget target, const Ax25Frame& frame, const ConnectionRef& cell,
                          const AppHostPtr& host, const TaskToken& token = {});

// Whether a frame from a session's remote came through the session's first
// digipeater (its callsign, any case and SSID, with the H bit set).
bool heard_through_first_digi(const Ax25Frame& frame, const std::string& first_via);

// After the link may have moved a deadline (lock held): each session's timer
// task sleeps toward its earliest deadline. One task per session sleeps,
// with no lock held, then tells the link the time in a step of its own; it
// carries the slot key and the session's generation, so a task that wakes
// for a slot whose session has changed does nothing. A deadline earlier than
// the one a task sleeps toward replaces the task; a later one is found when
// it wakes; a session with none left has its task stopped.
void rearm_timer_tasks(Connection& conn, const ConnectionRef& cell, const AppHostPtr& host);

}  // namespace vyr
