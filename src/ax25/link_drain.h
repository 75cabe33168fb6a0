#pragma once
// What one input made happen, handed out in order one finished output at a
// time: a frame to write, an event to raise, board work, a slot's board
// input to drop, a slot to free, an operator's refusal. The link resolves
// the rest itself when it reaches them, as the link then stands: an RR says
// RNR when the board filled up meanwhile, the frame in flight goes again
// with V(R) as it is then, the next queued payload goes once an
// acknowledgement made room. Whoever writes the frames (the runtime,
// connected/link_step; a test that wires two links to each other) tells
// the drain each time whether the frame was written: a frame that carries a
// request makes it take effect only then, and its write's error is the
// request's answer; every other frame's failure is left to T1.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ax25/link_output.h"
#include "ax25/link_record.h"

namespace vyr {

// The sessions of one link as the drain finds them again, by their slot,
// with what each is told.
class LinkSessions {
public:
    // Null when the slot holds no session.
    virtual LinkRecord* session(SlotKey key) = 0;
    virtual SessionContext context(const LinkRecord& session) = 0;

protected:
    ~LinkSessions() = default;
};

using LinkOutput = std::variant<SendFrame, EmitEvent, ClearLinkWork, ReleaseSlot, BoardWelcome, FeedBoard,
                                BoardDrained, BoardTncLost, Refused>;

class LinkDrain {
public:
    // What an input made happen, where the list stands: after the output
    // handed out last and what was added since, before what follows.
    void add(SessionOutput& out);

    // The next output; none once the list is done. A frame is answered with
    // written() before the next call.
    std::optional<LinkOutput> next(LinkSessions& sessions);

    // The frame handed out last was written, or its write failed with
    // `error`.
    void written(LinkSessions& sessions, const std::optional<std::string>& error);

private:
    std::optional<LinkOutput> resolve(SessionAction& action, LinkSessions& sessions);

    std::vector<SessionAction> pending_;
    std::size_t next_ = 0;    // the next action to hand out
    std::size_t insert_ = 0;  // where the next add goes
    // The request the frame handed out last carries.
    std::optional<std::pair<SlotKey, WrittenRequest>> request_;
};

}  // namespace vyr
