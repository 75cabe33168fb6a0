/*
 * Turns stored messages and heard stations into the text lines a board user sees. A message
 * listing filters by reading rights and options, sorts pointers to the messages, cuts them to the
 * limit and only then formats rows; the heard listing sorts views of its entries. Both append to
 * the caller's vector, and their pointers and views need the source containers unchanged during
 * the call.
 */
#include "board/listing.h"

#include <algorithm>

#include "board/text.h"

namespace vyr {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Depends on the addressee alone, so a message to a public alias is not unread for a user with
// another callsign.
bool unread_for(const BbsMessage& m, std::string_view user) { return m.to == user && !m.read; }

std::string row(std::string_view msg, std::string_view st, std::string_view size, std::string_view to,
                std::string_view from, std::string_view date, std::string_view subject) {
    std::string line = pad_right(msg, 5);
    for (const auto& [text, width] : {std::pair{st, 2}, {size, 6}, {to, 8}, {from, 8}, {date, 18}}) {
        line += ' ';
        line += pad_right(text, static_cast<std::size_t>(width));
    }
    // With fields that fit, the subject starts after 53 characters: 5 for the number, 3+7+9+9+19
    // for the spaced columns, and this space.
    line += ' ';
    line += subject;
    return line;
}

}  // namespace

bool is_sysop(std::string_view callsign, const std::vector<std::string>& sysops) {
    return contains(sysops, callsign);
}

// The order of the tests matters: GUEST gets messages to public aliases, and everything when
// privacy is off, because those tests come before its refusal. With privacy on, the refusal also
// keeps GUEST from matching a message by name.
bool can_read_message(const BbsMessage& message, std::string_view user, const BoardConfig& config) {
    if (is_sysop(user, config.sysops)) return true;
    if (!config.privacy) return true;
    if (contains(config.public_aliases, message.to)) return true;
    if (user == "GUEST") return false;
    return message.to == user || message.from == user;
}

void sort_by_date_desc(std::vector<const BbsMessage*>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const BbsMessage* a, const BbsMessage* b) {
        if (a->date != b->date) return a->date > b->date;
        return a->id > b->id;
    });
}

void sort_pinned_first(std::vector<const BbsMessage*>& rows) {
    std::stable_partition(rows.begin(), rows.end(), [](const BbsMessage* m) { return m->pinned; });
}

void sort_heard_by_date_desc(std::vector<std::pair<std::string_view, std::string_view>>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
}

void list_board_messages(std::vector<std::string>& out, const std::vector<BbsMessage>& messages,
                         const BoardConfig& config, std::string_view user, const ListOptions& options) {
    std::vector<const BbsMessage*> rows;
    for (const auto& m : messages) {
        // A message with an empty date is left out for everyone, sysops included.
        if (m.date.empty() || !can_read_message(m, user, config)) continue;
        if (options.unread_only && !unread_for(m, user)) continue;
        if (const auto& filter = options.call_filter) {
            const auto& field = filter->field == ListOptions::Field::From ? m.from : m.to;
            if (field != filter->callsign) continue;
        }
        rows.push_back(&m);
    }
    sort_by_date_desc(rows);
    // Must follow the date sort: the stable partition keeps that order within the pinned and the
    // other messages.
    sort_pinned_first(rows);
    // Cutting after both sorts lets pinned messages take places first: with 2 pinned, 5 others and
    // a limit of 3, one other remains. A limit of 0 ends in the "No messages" line.
    if (options.limit && *options.limit < rows.size()) rows.resize(static_cast<std::size_t>(*options.limit));

    if (rows.empty()) {
        out.emplace_back("*** No messages ***");
    } else {
        out.push_back(row("MSG#", "ST", "SIZE", "TO", "FROM", "DATE", "SUBJECT"));
        for (const auto* m : rows) {
            // The pin mark replaces the stored status, so a pinned unread message shows "!N",
            // which fits the two-character column.
            std::string st = m->pinned ? "!" : m->st;
            if (unread_for(*m, user)) st += 'N';
            out.push_back(row(std::to_string(m->id), st, std::to_string(m->body.size()), take_chars(m->to, 8),
                              take_chars(m->from, 8), take_chars(m->date, 18), take_chars(m->subject, 26)));
        }
    }
    out.emplace_back("end of messages");
}

void list_heard(std::vector<std::string>& out, const HeardList& heard) {
    std::vector<std::pair<std::string_view, std::string_view>> entries(heard.begin(), heard.end());
    // Equal times come in callsign order, so the answer does not depend on hashing.
    std::sort(entries.begin(), entries.end());
    sort_heard_by_date_desc(entries);
    for (const auto& [call, time] : entries) {
        std::string line = pad_right(call, 10);
        line += ' ';
        line += time;
        out.push_back(std::move(line));
    }
}

}  // namespace vyr
