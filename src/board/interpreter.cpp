/*
 * Runs a user's dialogue with the board as a state machine, one line at a time.
 * board_process_command makes the line valid UTF-8 and hands it to the handler for session.state:
 * a command, a subject, a body line or the answer to a yes/no question. Handlers change the
 * session and the store, which other sessions may change between two lines, so nothing found for
 * one line is kept as a pointer for the next. Changes are saved through acked_save, where the user
 * waits for the outcome, or silent_save, where they don't. In Deferred mode the reply only carries
 * the save, and the caller passes its outcome to board_save_answer or log_board_save_failure.
 */
#include "board/interpreter.h"

#include <algorithm>
#include <utility>
#include <charconv>
#include <limits>
#include <optional>

#include "board/listing.h"
#include "board/text.h"
#include "text/upper_case.h"
#include "text/white_space.h"
#include "files/daily_log.h"
#include "text/utf8.h"

namespace vyr {
namespace {

namespace st = board_state;

// A listing row shows only the first 26 of these; reading the message shows the whole stored
// subject.
constexpr std::size_t kSubjectChars = 50;
// Deliberate: a body is capped so that a station sending text without end
// cannot grow the store (and every save) without bound; lines past the cap
// are dropped, and the user is told so before the save's answer.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
const std::string kBodyCutNotice = "*** Message too long: cut to " + std::to_string(kMaxBodyBytes) + " bytes.";

const char* const kNotValid = "Not a valid command";
const char* const kSaveFailed = "*** SAVE FAILED (see Log viewer)";

BoardReply lines(std::vector<std::string> l) {
    BoardReply reply;
    reply.lines = std::move(l);
    return reply;
}
BoardReply one(std::string line) { return lines({std::move(line)}); }
// An empty reply still lets board_feed_text add the prompt when the session is idle, so the user
// sees that the line was taken.
BoardReply nothing() { return {}; }

// Takes the result of a save as it is: an empty `err` means success and logs nothing. The finished
// line is also what due() is asked about, so a different `what` or cause counts as a different
// line.
void log_save_failure(const char* what, const BoardWriteError& err) {
    if (!err) return;
    const auto line = std::string("Message board: ") + what + " save failed: " + *err;
    if (board_save_failure_lines().due(line)) log_raw(line);
}

// Narrower than the right to read: a board without privacy lets everyone read a message, but only
// its sender, its addressee or a sysop may delete it. A bulletin to ALL can thus be removed by its
// sender or a sysop.
bool may_delete(const BbsMessage& m, const BoardSession& s, const BoardConfig& config) {
    return m.from == s.callsign || m.to == s.callsign || is_sysop(s.callsign, config.sysops);
}

// Builds the whole message as one reply line with "\n" inside it. The blank line before the body
// comes with the PATH line; without a path the body follows the subject directly.
std::string message_text(const BbsMessage& m) {
    std::string text = "MSG#" + std::to_string(m.id) + " " + m.date + " FROM " + m.from + " TO " + m.to +
                       "\nSUBJECT: " + m.subject + "\n";
    if (!m.path.empty()) {
        text += "PATH:";
        for (const auto& hop : m.path) text += " " + hop;
        text += "\n\n";
    }
    text += m.body;
    return text;
}

// "LL" count: decimal, an optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Only one "+" was removed, so "++5" stops here, as do "+" alone and an empty text.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Both checks are needed: "12x" parses as 12 but ends before the "x", and 18446744073709551616
    // is all digits but one too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::vector<std::string> help_lines(const BoardSession& s, const BoardConfig& config) {
    std::vector<std::string> out = {
        "--- " + config.name + " Vyr Packet Message Board Help ---",
        "B(ye)         VYR PACKET MESSAGE BOARD WILL DISCONNECT",
        "J(heard)      CALLSIGNS WITH DAYSTAMP",
        "K(ill) n      DELETE MESSAGE NUMBER n",
        "KM(ine)       DELETE ALL READ MESSAGES ADDRESSED TO YOU",
        "L             LIST ALL ACCESSIBLE MESSAGES",
        "L < call      LIST MESSAGES FROM CALL",
        "L > call      LIST MESSAGES TO CALL",
        "LL n          LIST LAST n MESSAGES",
        "LM(ine)       LIST UNREAD MESSAGES ADDRESSED TO YOU",
        "R(ead) n      DISPLAY MESSAGE NUMBER n",
        "RM(ine)       READ ALL MESSAGES ADDRESSED TO YOU",
        "S(end) call   SEND PRIVATE MESSAGE (LEAVE BLANK FOR ALL)",
        "SB call       SEND BULLETIN",
    };
    // Other users get "Not a valid command" for P, so it is shown to sysops only.
    if (is_sysop(s.callsign, config.sysops)) {
        out.emplace_back("");
        out.emplace_back("SYSOP COMMANDS:");
        out.emplace_back("P n           PIN MESSAGE n (Forces to top of list with '!')");
    }
    return out;
}

// Second step of sending: fixes the subject and number and moves the session to EnterBody. `kind`
// is taken by value because the caller's copy lives in the state that is replaced here.
BoardReply on_subject(BoardSession& s, std::string_view line, BoardStore& store, std::string kind) {
    const auto trimmed = trim(line);
    std::string subject = trimmed.empty() ? "(No Subject)" : std::string(take_chars(trimmed, kSubjectChars));
    // The number is taken now, not at /EX, because the user is told it at once and others may
    // start messages meanwhile. A message that is never finished leaves a gap in the numbers.
    const std::uint32_t id = store.next_id;
    ++store.next_id;  // wraps to 0 after the largest number
    std::string to = std::exchange(s.pending_to, {});
    s.state = st::EnterBody{std::move(to), std::move(subject), std::move(kind), id};
    return one("\nENTER MESSAGE " + std::to_string(id) + "--END WITH /EX");
}

// A save the user is answered for: "text" once the store is written; a
// failure is logged as the `what` save's.
BoardReply acked_save(BoardStore& store, std::string text, BoardSaveMode mode, const char* what = "data") {
    // In Now mode the reply already holds the final answer. In Deferred mode it has no line yet:
    // `text` travels in the ack and is shown by board_save_answer only if the write succeeded.
    if (mode == BoardSaveMode::Now) return store_board_data_reply(store, std::move(text), what);
    BoardReply reply;
    reply.ack = BoardAckSave{note_data_change(store), std::move(text), what};
    return reply;
}

// A save whose failure is only logged.
void silent_save(BoardStore& store, const char* what, BoardSaveMode mode, BoardReply& reply) {
    if (mode == BoardSaveMode::Now) {
        log_save_failure(what, save_board_data(store));
        return;
    }
    // Unlike an ack, this does not end the run in board_feed_text, so the lines after it are
    // processed without waiting for the write.
    reply.saves.push_back(BoardSilentSave{note_data_change(store), what});
}

BoardReply on_body_line(BoardSession& s, std::string_view line, BoardStore& store, BoardSaveMode mode) {
    auto& entry = std::get<st::EnterBody>(s.state);
    // Trimmed and upper-cased, so " /ex " ends the message too. This test comes before the cut
    // test below; otherwise a message past the cap could never be ended.
    if (upper_case(trim(line)) == "/EX") {
        const std::uint32_t id = entry.id;
        BbsMessage m;
        m.id = id;
        m.st = entry.kind == "B" ? "B" : "P";
        m.to = std::move(entry.to);
        m.from = s.callsign;
        m.date = board_timestamp();
        m.subject = std::move(entry.subject);
        // The body is moved out so that the next message starts empty, while the path is copied
        // because it stays with the session for later messages.
        m.body = std::exchange(s.body, {});
        m.path = s.path;
        store.messages.push_back(std::move(m));
        // `entry` refers into s.state, so the flag must be read before Idle replaces it; `id` was
        // copied for the same reason.
        const bool cut = entry.cut;
        s.state = st::Idle{};
        auto reply = acked_save(store, "MESSAGE SAVED to # " + std::to_string(id), mode);
        // In Deferred mode this is the reply's only line, and the save's answer follows once it is
        // written.
        if (cut) reply.lines.insert(reply.lines.begin(), kBodyCutNotice);
        return reply;
    }
    // Empty lines before the first text are dropped, later ones are kept. The line is not trimmed
    // here, so one made of blanks counts as text.
    if (s.body.empty() && line.empty()) return nothing();
    if (entry.cut) return nothing();
    // Deliberate: the line that passes the bound keeps the whole characters
    // that fit and every line after it is dropped, so the stored text is the
    // message's first bytes, without a hole.
    const std::size_t separator = s.body.empty() ? 0 : 1;
    std::size_t take = line.size();
    if (s.body.size() + separator + line.size() > kMaxBodyBytes) {
        entry.cut = true;
        // With 65530 bytes stored and a 20-byte line, the separator makes 65531 and 5 bytes are
        // left. If byte 5 of the line is inside a character, `take` steps back to that character's
        // start. It is below line.size() here, so line[take] is in range.
        take = kMaxBodyBytes - std::min(kMaxBodyBytes, s.body.size() + separator);
        while (take > 0 && !is_char_start(static_cast<unsigned char>(line[take]))) --take;
        // Leaves before the separator is added, so the body does not end in a stray newline.
        if (take == 0) return nothing();
    }
    if (separator) s.body += '\n';
    s.body += line.substr(0, take);
    return nothing();
}

BoardReply on_confirm(BoardSession& s, std::string_view line, BoardStore& store, const BoardConfig& config,
                      BoardSaveMode mode) {
    // The question is over whatever the answer: the session is idle before it is looked at. Only a
    // single "y" or "Y" agrees; "yes" counts as no and changes nothing.
    const auto state = std::exchange(s.state, st::Idle{});
    const auto answer = trim(line);
    if (answer != "y" && answer != "Y") return nothing();
    auto& msgs = store.messages;
    if (const auto* del = std::get_if<st::ConfirmDelete>(&state)) {
        // Deliberate: only the copies this user may delete go, should
        // messages of others carry the same number.
        std::erase_if(msgs, [&](const BbsMessage& m) { return m.id == del->id && may_delete(m, s, config); });
        return acked_save(store, "MESSAGE DELETED", mode);
    }
    // The other question, from KM. Mail to ALL or to an alias stays, since `to` must equal the
    // user's own callsign.
    std::erase_if(msgs, [&](const BbsMessage& m) { return m.to == s.callsign && m.read; });
    return acked_save(store, "Read messages killed.", mode);
}

BoardReply on_read(BoardSession& s, std::string_view number, BoardStore& store, const BoardConfig& config,
                   BoardSaveMode mode) {
    auto* m = find_message_by_number(store.messages, number);
    // A message the user may not read gets the same empty reply as a number that does not exist.
    if (m == nullptr || !can_read_message(*m, s.callsign, config)) return nothing();
    auto reply = one(message_text(*m));
    // Only the addressee's reading counts: a sysop or the sender can open the message and it stays
    // unread.
    if (m->to == s.callsign) {
        m->read = true;
        silent_save(store, "read-mark", mode, reply);
    }
    return reply;
}

BoardReply on_read_mine(BoardSession& s, BoardStore& store, const BoardConfig& config, BoardSaveMode mode) {
    BoardReply reply;
    for (auto& m : store.messages) {
        // The last test matters for GUEST: on a board with privacy, even messages addressed to
        // GUEST are withheld unless GUEST is a public alias or a sysop.
        if (m.to != s.callsign || m.read || !can_read_message(m, s.callsign, config)) continue;
        reply.lines.push_back(message_text(m));
        m.read = true;
    }
    // One save covers all the marks set above; with nothing unread there is no reply line and no
    // save.
    if (!reply.lines.empty()) silent_save(store, "read-all", mode, reply);
    return reply;
}

// The options of a listing command, from its words; none when the words are
// not one or are malformed, which every caller answers as not valid.
std::optional<ListOptions> listing_options(const std::vector<std::string_view>& words) {
    if (words.empty()) return std::nullopt;
    const auto cmd = upper_case(words[0]);
    ListOptions options;
    if (cmd == "L") {
        if (words.size() >= 2) {
            const auto direction = upper_case(words[1]);
            // "L <" without a callsign and "L FOO" are both refused rather than shown as a full
            // listing. Words after the callsign are ignored.
            if ((direction != "<" && direction != ">") || words.size() < 3) return std::nullopt;
            options.call_filter = ListOptions::CallFilter{
                upper_case(words[2]), direction == "<" ? ListOptions::Field::From : ListOptions::Field::To};
        }
        return options;
    }
    if (cmd == "LL") {
        // The count is required, so "LL" alone is not valid. "LL 0" is well formed and gives a
        // listing with no messages.
        const auto count = words.size() >= 2 ? parse_count(upper_case(words[1])) : std::nullopt;
        if (!count) return std::nullopt;
        options.limit = count;
        return options;
    }
    if (cmd == "LM") {
        options.unread_only = true;
        return options;
    }
    return std::nullopt;
}

BoardReply on_command(BoardSession& s, std::string_view line, BoardStore& store, const BoardConfig& config,
                      BoardSaveMode mode) {
    const auto words = board_words(line);
    if (words.empty()) return nothing();
    const auto cmd = upper_case(words[0]);
    // Upper-cased once for all commands, so addressees are stored in upper case. Words after the
    // second are ignored, except by L, which reads `words` itself.
    const std::optional<std::string> arg =
        words.size() >= 2 ? std::optional(upper_case(words[1])) : std::nullopt;

    if (cmd == "B") {
        BoardReply bye;
        bye.hangup = true;
        return bye;
    }
    if (cmd == "H" || cmd == "HELP") return lines(help_lines(s, config));
    if (cmd == "J") {
        BoardReply reply;
        list_heard(reply.lines, store.heard);
        return reply;
    }
    if (cmd == "K") {
        if (!arg) return one(kNotValid);
        const auto* m = find_message_by_number(store.messages, *arg);
        if (m == nullptr || !may_delete(*m, s, config)) return nothing();
        // Keeps the number, not the pointer: the store may change before the answer arrives.
        // on_confirm looks the message up again and checks the right to delete again.
        s.state = st::ConfirmDelete{m->id};
        return one("Delete message " + std::to_string(m->id) + "? (y/N): ");
    }
    if (cmd == "KM") {
        s.state = st::ConfirmKillRead{};
        return one("Delete ALL your read messages? (y/N): ");
    }
    if (cmd == "L" || cmd == "LL" || cmd == "LM") {
        const auto options = listing_options(words);
        if (!options) return one(kNotValid);
        BoardReply reply;
        list_board_messages(reply.lines, store.messages, config, s.callsign, *options);
        return reply;
    }
    if (cmd == "P") {
        if (!is_sysop(s.callsign, config.sysops) || !arg) return one(kNotValid);
        auto* m = find_message_by_number(store.messages, *arg);
        if (m == nullptr) return nothing();
        // P both pins and unpins. A pinned message is listed before the others, with "!" in place
        // of its status.
        m->pinned = !m->pinned;
        // Answered as saved only once it is: a failed save takes the store
        // back to the file, so "Toggled Pin." would otherwise be untrue.
        return acked_save(store, "Toggled Pin.", mode, "pin");
    }
    if (cmd == "R") return arg ? on_read(s, *arg, store, config, mode) : one(kNotValid);
    if (cmd == "RM") return on_read_mine(s, store, config, mode);
    if (cmd == "S" || cmd == "SP" || cmd == "SB") {
        // The addressee waits in the session until on_subject moves it into the body state. "S"
        // and "SP" are the same command; without a callsign, all three forms send to ALL.
        s.pending_to = arg.value_or("ALL");
        s.state = st::AwaitSubject{cmd == "SB" ? "B" : "P"};
        return one("SUBJECT: ");
    }
    return one(kNotValid);
}

}  // namespace

// Looks at the line alone, not at the session: while a message is being entered, "L" is body text,
// so the caller must check for the idle state first.
std::optional<ListOptions> board_listing_command(std::string_view raw_line) {
    // Read as the interpreter reads it.
    const std::string line = utf8_lossy(raw_line);
    return listing_options(board_words(line));
}

BoardReply board_process_command(BoardSession& session, std::string_view raw_line, BoardStore& store,
                                 const BoardConfig& config, BoardSaveMode mode) {
    // Deliberate: text from the air may be any bytes; it is made valid UTF-8
    // here so that what is stored, listed and written stays one text.
    const std::string line = utf8_lossy(raw_line);
    return std::visit(
        [&](auto& state) -> BoardReply {
            using State = std::decay_t<decltype(state)>;
            // The handlers replace session.state, which ends the life of `state`, so it must not
            // be used after they are called. The final branch takes both yes/no questions, and
            // would take any new state without a branch of its own.
            if constexpr (std::is_same_v<State, st::AwaitSubject>)
                return on_subject(session, line, store, state.kind);
            else if constexpr (std::is_same_v<State, st::EnterBody>)
                return on_body_line(session, line, store, mode);
            else if constexpr (std::is_same_v<State, st::Idle>)
                return on_command(session, line, store, config, mode);
            else
                return on_confirm(session, line, store, config, mode);
        },
        session.state);
}

std::vector<std::string> board_greeting(std::string_view callsign, const std::vector<BbsMessage>& messages,
                                        const BoardConfig& config) {
    std::vector<std::string> out;
    out.push_back("*** Welcome " + std::string(callsign) + " to the " + config.name +
                  " Vyr Packet Message Board ***");
    if (messages.empty()) {
        out.emplace_back("THERE ARE 0 MESSAGES");
    } else {
        // Store order need not be number order, as numbers wrap, so both ends are searched for:
        // numbers 4, 9 and 7 give "3 MESSAGES NUMBERED 4-9". The count includes messages this user
        // may not read.
        const auto [lo, hi] = std::minmax_element(messages.begin(), messages.end(),
                                                  [](const auto& a, const auto& b) { return a.id < b.id; });
        out.push_back("THERE ARE " + std::to_string(messages.size()) + " MESSAGES NUMBERED " +
                      std::to_string(lo->id) + "-" + std::to_string(hi->id));
    }
    return out;
}

std::string board_prompt(std::string_view callsign, const std::vector<std::string>& sysops) {
    return is_sysop(callsign, sysops) ? "ENTER COMMAND:  B,J,K,L,R,S,P, or Help >"
                                      : "ENTER COMMAND:  B,J,K,L,R,S, or Help >";
}

BoardReply store_board_data_reply(BoardStore& store, std::string text, const char* what) {
    const auto err = save_board_data(store);
    if (!err) return one(std::move(text));
    log_save_failure(what, err);
    return one(kSaveFailed);
}

// Deferred counterpart of store_board_data_reply; the two must agree, so that a user sees the same
// answer in either mode.
std::string board_save_answer(const BoardAckSave& ack, const BoardWriteError& error) {
    if (!error) return ack.text;
    log_save_failure(ack.what.c_str(), error);
    return kSaveFailed;
}

void log_board_save_failure(const BoardSilentSave& save, const BoardWriteError& error) {
    log_save_failure(save.what.c_str(), error);
}

// Compares texts, so "07" does not find message 7 and an overlong number simply finds nothing. The
// pointer is into the vector and holds only until messages are added or erased.
BbsMessage* find_message_by_number(std::vector<BbsMessage>& messages, std::string_view number) {
    for (auto& m : messages)
        if (std::to_string(m.id) == number) return &m;
    return nullptr;
}

}  // namespace vyr
