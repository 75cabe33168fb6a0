#include "board/listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "board/text.h"

namespace vyr {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool unread_for(const BbsMessage& m, std::string_view user) { return m.to == user && !m.read; }

// One column of a row: its text, followed by blanks up to `width`
// characters (a longer text stays whole).
struct Column {
    std::string_view text;
    std::size_t width = 0;
};

// Appends the columns separated by one blank. A listing of a large board
// has tens of thousands of rows: each is measured first, then the line is
// grown once and filled by copies, without padding piece by piece.
template <std::size_t N>
void append_row(std::string& line, const std::array<Column, N>& columns) {
    std::array<std::size_t, N> bytes{};
    std::size_t total = N - 1;
    for (std::size_t i = 0; i < N; ++i) {
        const auto& [text, width] = columns[i];
        const auto chars = width > 0 ? char_count(text) : 0;
        bytes[i] = text.size() + (chars < width ? width - chars : 0);
        total += bytes[i];
    }
    const auto start = line.size();
    line.resize(start + total, ' ');
    char* at = line.data() + start;
    for (std::size_t i = 0; i < N; ++i) {
        std::memcpy(at, columns[i].text.data(), columns[i].text.size());
        at += bytes[i] + 1;
    }
}

// The listing's columns: number, status, size, to, from, date, subject.
void append_listing_row(std::string& line, std::string_view msg, std::string_view st, std::string_view size,
                        std::string_view to, std::string_view from, std::string_view date, std::string_view subject) {
    append_row(line, std::array<Column, 7>{
                         {{msg, 5}, {st, 2}, {size, 6}, {to, 8}, {from, 8}, {date, 18}, {subject, 0}}});
}

// A large board's messages and their texts lie all over the heap, and a
// row waits for each of them in turn: asking for those of the rows a little
// ahead lets the reads overlap (first the whole message, then the texts
// its members point to).
void read_ahead(const std::vector<const BbsMessage*>& rows, std::size_t i) {
    constexpr std::size_t kMembersAhead = 16, kTextsAhead = 8;
    if (i + kMembersAhead < rows.size()) {
        const char* m = reinterpret_cast<const char*>(rows[i + kMembersAhead]);
        for (std::size_t at = 0; at < sizeof(BbsMessage); at += 64) __builtin_prefetch(m + at);
        __builtin_prefetch(m + sizeof(BbsMessage) - 1);
    }
    if (i + kTextsAhead < rows.size()) {
        __builtin_prefetch(rows[i + kTextsAhead]->date.data());
        __builtin_prefetch(rows[i + kTextsAhead]->subject.data());
    }
}

// Decimal digits of a number, without a string of their own.
std::string_view decimal(std::uint64_t value, char (&buffer)[24]) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return {buffer, static_cast<std::size_t>(end - buffer)};
}

// The listing's order: the later date text first, then the higher number.
bool later(const BbsMessage* a, const BbsMessage* b) {
    const int by_date = a->date.compare(b->date);
    return by_date != 0 ? by_date > 0 : a->id > b->id;
}

// Rows in the order they are chosen, with whether that order is strictly
// oldest first, learnt as each row is added while its date is at hand
// rather than by another walk over every message.
struct ChosenRows {
    std::vector<const BbsMessage*> rows;
    bool strictly_oldest_first = true;

    void add(const BbsMessage* m) {
        if (strictly_oldest_first && !rows.empty() && !later(m, rows.back())) strictly_oldest_first = false;
        rows.push_back(m);
    }
    // A board grows at its end, so its rows usually come strictly oldest
    // first: reversed, they are already in order. Only strictly (no two rows
    // alike), so the stable order of equal rows is kept.
    void sort_newest_first() {
        if (strictly_oldest_first)
            std::reverse(rows.begin(), rows.end());
        else
            std::stable_sort(rows.begin(), rows.end(), later);
    }
};

}  // namespace

bool is_sysop(std::string_view callsign, const std::vector<std::string>& sysops) {
    return contains(sysops, callsign);
}

bool can_read_message(const BbsMessage& message, std::string_view user, const BoardConfig& config) {
    if (is_sysop(user, config.sysops)) return true;
    if (!config.privacy) return true;
    if (contains(config.public_aliases, message.to)) return true;
    if (user == "GUEST") return false;
    return message.to == user || message.from == user;
}

void sort_heard_by_date_desc(std::vector<std::pair<std::string_view, std::string_view>>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
}

void for_each_listing_line(const std::vector<BbsMessage>& messages, const BoardConfig& config, std::string_view user,
                           const ListOptions& options, const std::function<void(std::string_view)>& line) {
    // Pinned rows come first, each group newest first: sorted apart, the two
    // groups are in the order of a stable partition of the sorted whole,
    // without another walk over every message.
    ChosenRows pinned, chosen;
    chosen.rows.reserve(messages.size());
    // The same for every message; asked once.
    const bool reads_all = !config.privacy || is_sysop(user, config.sysops);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Likewise for the members the choice reads, and the date text the
        // order is learnt from.
        constexpr std::size_t kMembersAhead = 12, kDateAhead = 6;
        if (i + kMembersAhead < messages.size()) {
            __builtin_prefetch(&messages[i + kMembersAhead].date);
            __builtin_prefetch(&messages[i + kMembersAhead].pinned);
        }
        if (i + kDateAhead < messages.size()) __builtin_prefetch(messages[i + kDateAhead].date.data());
        const auto& m = messages[i];
        if (m.date.empty() || !(reads_all || can_read_message(m, user, config))) continue;
        if (options.unread_only && !unread_for(m, user)) continue;
        if (const auto& filter = options.call_filter) {
            const auto& field = filter->field == ListOptions::Field::From ? m.from : m.to;
            if (field != filter->callsign) continue;
        }
        (m.pinned ? pinned : chosen).add(&m);
    }
    pinned.sort_newest_first();
    chosen.sort_newest_first();
    auto& rows = chosen.rows;
    rows.insert(rows.begin(), pinned.rows.begin(), pinned.rows.end());
    if (options.limit && *options.limit < rows.size()) rows.resize(static_cast<std::size_t>(*options.limit));

    if (rows.empty()) {
        line("*** No messages ***");
    } else {
        // One line buffer for every row: the receiver copies what it keeps.
        std::string text;
        append_listing_row(text, "MSG#", "ST", "SIZE", "TO", "FROM", "DATE", "SUBJECT");
        line(text);
        std::string st;
        char id_digits[24], size_digits[24];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            read_ahead(rows, i);
            const auto* m = rows[i];
            st = m->pinned ? std::string_view("!") : std::string_view(m->st);
            if (unread_for(*m, user)) st += 'N';
            text.clear();
            append_listing_row(text, decimal(m->id, id_digits), st, decimal(m->body.size(), size_digits),
                               take_chars(m->to, 8), take_chars(m->from, 8), take_chars(m->date, 18),
                               take_chars(m->subject, 26));
            line(text);
        }
    }
    line("end of messages");
}

void list_board_messages(std::vector<std::string>& out, const std::vector<BbsMessage>& messages,
                         const BoardConfig& config, std::string_view user, const ListOptions& options) {
    for_each_listing_line(messages, config, user, options, [&](std::string_view line) { out.emplace_back(line); });
}

void list_heard(std::vector<std::string>& out, const HeardList& heard) {
    std::vector<std::pair<std::string_view, std::string_view>> entries(heard.begin(), heard.end());
    // Equal times come in callsign order, so the answer does not depend on hashing.
    std::sort(entries.begin(), entries.end());
    sort_heard_by_date_desc(entries);
    for (const auto& [call, time] : entries) append_row(out.emplace_back(), std::array<Column, 2>{{{call, 10}, {time, 0}}});
}

}  // namespace vyr
