// What the link tells the operator of a session, and the one way into
// "Disconnected" every end of a link takes.
#include "ax25/link_steps.h"
#include "ax25/session_machine.h"

namespace vyr {

void report(const LinkRecord& s, SessionOutput& out, std::string_view name, Json payload) {
    if (s.quiet) return;
    EmitEvent event{std::string(name), std::move(payload)};
    if (!out.report_at) {
        out.actions.push_back(std::move(event));
        return;
    }
    out.actions.insert(out.actions.begin() + static_cast<std::ptrdiff_t>(*out.report_at), std::move(event));
    ++*out.report_at;
}

void report_disconnected(const LinkRecord& s, SessionOutput& out, std::string_view reason) {
    report(s, out, events::session_disconnected, Json{{"tab", s.tab}, {"reason", reason}});
}

void enter_disconnected(LinkRecord& s, SessionOutput& out, std::string_view reason, DisconnectCleanup cleanup) {
    s.state = SessionState::Disconnected;
    s.outstanding = false;
    if (!cleanup.keepalive_ends_itself) s.deadlines.keepalive.reset();
    if (cleanup.clear_link) {
        s.remote.clear();
        reset_link_variables(s);
        out.actions.push_back(ClearLinkWork{s.key()});
    }
    if (cleanup.release_slot && s.table == SlotTable::Incoming) out.actions.push_back(ReleaseSlot{s.key()});
    if (!cleanup.told_otherwise) report_disconnected(s, out, reason);
}

void end_with_tnc_link(LinkRecord& s) {
    // Nothing goes out or is raised: the link's end is "tnc-disconnected",
    // and the one who tears it down drops the sessions' board input itself.
    SessionOutput untold;
    enter_disconnected(s, untold, {}, {.clear_link = true, .told_otherwise = true});
}

}  // namespace vyr
