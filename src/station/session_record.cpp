/*
 * Carries a session record from one link to the next: numbers the new link, clears what the old
 * one left, stops its timers or empties the slot. Stopping and clearing are separate steps, so a
 * teardown that needs both calls both.
 */
#include "station/session_record.h"

#include <atomic>

namespace vyr {

void begin_generation(Session& s) {
    static std::atomic<std::uint64_t> counter{0};
    abort_and_clear(s.timer_task);
    s.timer_task_due.reset();
    // Incremented before use, so the first link gets 1; atomic because sessions of different
    // connections are under different locks.
    s.generation = ++counter;
}

Session make_tab_session(std::uint64_t index) {
    Session s;
    s.table = SlotTable::Tab;
    s.index = index;
    s.tab = index;
    begin_generation(s);
    s.max_packet = kTabMaxPacket;
    return s;
}

void reset_session_link(Session& s) {
    reset_link_variables(s);
    clear_link_work(s);
}

void clear_link_work(Session& s) {
    if (!s.board_user) return;
    BoardUser& b = *s.board_user;
    b.input.clear();
    b.saving = false;
    b.paused = false;
    b.held.clear();
}

void abort_session_tasks(Session& s) {
    abort_and_clear(s.timer_task);
    s.timer_task_due.reset();
    stop_link_timers(s);
}

void drop_session(Session& s) {
    // Replacing the record drops every handle without aborting its task.
    const auto table = s.table;
    const auto index = s.index;
    // The generation falls back to 0, a number begin_generation does not hand out, so tasks of the
    // old link no longer match.
    s = Session{};
    s.table = table;
    s.index = index;
}

std::pair<std::string, std::uint8_t> session_source_call(const Session& s, const std::string& station_call,
                                                         std::uint8_t station_ssid) {
    if (s.incoming && !s.local_call.empty()) return {s.local_call, s.local_ssid};
    return {station_call, station_ssid};
}

}  // namespace vyr
