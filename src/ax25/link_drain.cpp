/*
 * Works through the list of actions one input caused, handing out finished outputs and resolving
 * the others against the sessions as they stand at that moment. Resolving an action or settling a
 * written frame can add further actions, which go in right behind the current one.
 */
#include "ax25/link_drain.h"

#include <iterator>

#include "ax25/session_machine.h"

namespace vyr {

void LinkDrain::add(SessionOutput& out) {
    // With A handed out of A B C, adding X gives A X B C; a following Y lands after X, as
    // `insert_` moves along.
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(insert_),
                    std::make_move_iterator(out.actions.begin()), std::make_move_iterator(out.actions.end()));
    insert_ += out.actions.size();
}

std::optional<LinkOutput> LinkDrain::next(LinkSessions& sessions) {
    while (next_ < pending_.size()) {
        // Moved out first, because resolving may call add(), which can reallocate `pending_`.
        SessionAction action = std::move(pending_[next_++]);
        insert_ = next_;
        if (auto output = resolve(action, sessions)) return output;
    }
    // Handed-out entries stay in place until here, so both indices must return to zero with the
    // list.
    pending_.clear();
    next_ = insert_ = 0;
    return std::nullopt;
}

std::optional<LinkOutput> LinkDrain::resolve(SessionAction& action, LinkSessions& sessions) {
    using Out = std::optional<LinkOutput>;
    return std::visit(
        Overloaded{
            [&](SendSupervisory& a) -> Out { return SendFrame{supervisory_frame(sessions.session(a.slot), a)}; },
            [&](Retransmit& a) -> Out {
                // A session that is gone, or has no frame to repeat, yields nothing and next()
                // moves on.
                LinkRecord* s = sessions.session(a.slot);
                if (!s) return std::nullopt;
                auto frame = retransmission_frame(*s, sessions.context(*s));
                if (!frame) return std::nullopt;
                return SendFrame{std::move(*frame)};
            },
            [&](SendNext& a) -> Out {
                if (LinkRecord* s = sessions.session(a.slot)) {
                    SessionOutput out;
                    send_next(*s, sessions.context(*s), out);
                    add(out);
                }
                return std::nullopt;
            },
            [&](RequestFrame& a) -> Out {
                // Kept until written() settles it.
                request_.emplace(a.slot, std::move(a.request));
                return SendFrame{std::move(a.frame)};
            },
            [&](auto& finished) -> Out { return std::move(finished); },
        },
        action);
}

void LinkDrain::written(LinkSessions& sessions, const std::optional<std::string>& error) {
    if (!request_) return;
    auto [slot, request] = std::move(*request_);
    // Cleared before acting, so one request is never settled twice.
    request_.reset();
    if (error) {
        // The one place a request's answer is the error of its frame's write.
        SessionOutput refused;
        refused.actions.push_back(Refused{*error, std::nullopt});
        add(refused);
        return;
    }
    if (LinkRecord* s = sessions.session(slot)) {
        SessionOutput out;
        request_written(*s, request, sessions.context(*s), out);
        add(out);
    }
}

}  // namespace vyr
