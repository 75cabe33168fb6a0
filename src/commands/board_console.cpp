#include "commands/board_console.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "text/json_string.h"
#include "board/board_load.h"
#include "board/interpreter.h"
#include "board/listing.h"
#include "board/shared_store.h"
#include "text/upper_case.h"
#include "text/white_space.h"
#include "files/data_dir.h"
#include "files/settings_file.h"

namespace vyr {
namespace {

struct ConsoleBoard {
    BoardConfig config;
    std::string callsign;  // the console's own callsign
};

// The "callsign" setting trimmed and upper-cased; "N0CALL" when empty.
std::string console_callsign(const AppSettings& settings) {
    std::string callsign = upper_case(trim(settings.callsign));
    return callsign.empty() ? "N0CALL" : callsign;
}

// The settings as they are now and the board's kept store (read again only
// when its files changed on disk), read before any lock is taken.
struct FreshBoard {
    AppSettings settings;
    MessageBoard board;
};

FreshBoard read_console_board() {
    FreshBoard fresh{settings_or_default(load_settings_file()), {}};
    fresh.board = board_load(fresh.settings, data_dir());
    return fresh;
}

// Runs with the console's lock held: takes up the freshly read board.
std::variant<ConsoleBoard, std::string> load_console_board(AppState& state, FreshBoard fresh) {
    MessageBoard& board = fresh.board;
    if (!board.enabled || !board.store) return std::string("Message board is not enabled \xE2\x80\x94 enable it in Settings first");
    // A conversation in the middle of a subject, a text or a y/N question
    // keeps the store it started with.
    if (!state.admin_session || state.admin_session->is_idle() || !state.board_store) state.board_store = board.store;
    return ConsoleBoard{std::move(board.config), console_callsign(fresh.settings)};
}

// The answer {"hangup", "lines"} written as its wire text as the lines come:
// a listing of a large board is megabytes, and building a JSON value of it
// first, then writing and freeing that, cost more than the listing.
class ConsoleAnswer {
public:
    // `expected_bytes`: about what the lines will take, so the text is
    // allocated once.
    ConsoleAnswer(bool hangup, std::size_t expected_bytes) {
        // Room for the answer's own braces and keys, for escapes, and for
        // the reply's envelope that the web reply puts around the text in
        // place.
        const std::string_view opening = hangup ? R"({"hangup":true,"lines":[)" : R"({"hangup":false,"lines":[)";
        constexpr std::size_t kEnvelope = 32;
        text_.reserve(opening.size() + expected_bytes + expected_bytes / 8 + kClosing.size() + kEnvelope);
        text_ += opening;
    }
    void line(std::string_view line) {
        if (!first_) text_ += ',';
        first_ = false;
        append_json_string(text_, line);
    }
    CommandResult finish() && {
        text_ += kClosing;
        return CommandResult::ok_text(std::move(text_));
    }

private:
    static constexpr std::string_view kClosing = "]}";
    std::string text_;
    bool first_ = true;
};

CommandResult reply_result(const BoardReply& reply) {
    std::size_t size = 0;
    for (const auto& line : reply.lines) size += line.size() + 3;
    ConsoleAnswer answer(reply.hangup, size);
    for (const auto& line : reply.lines) answer.line(line);
    return std::move(answer).finish();
}

// A listing answered from the store as it stands, rows written straight
// into the answer; the conversation stays idle, so the prompt follows.
CommandResult listing_result(const BoardStore& store, const BoardConfig& config, std::string_view callsign,
                             const ListOptions& options) {
    // A row is about 80 bytes; most boards list every message.
    constexpr std::size_t kRowBytes = 84;
    ConsoleAnswer answer(false, (store.messages.size() + 3) * kRowBytes);
    for_each_listing_line(store.messages, config, callsign, options, [&](std::string_view line) { answer.line(line); });
    answer.line(board_prompt(callsign, config.sysops));
    return std::move(answer).finish();
}

}  // namespace

CommandResult pbbs_admin_reset(AppState& state) {
    auto fresh = read_console_board();
    std::lock_guard lock(state.console_mutex);
    state.board_store.reset();
    auto loaded = load_console_board(state, std::move(fresh));
    if (auto* error = std::get_if<std::string>(&loaded)) return CommandResult::error(*error);
    const auto& board = std::get<ConsoleBoard>(loaded);
    state.admin_session = BoardSession::open(board.callsign);
    BoardReply reply;
    if (state.board_store) {
        const auto store = state.board_store->lock();
        reply.lines = board_greeting(board.callsign, store->messages, board.config);
    }
    reply.lines.push_back(board_prompt(board.callsign, board.config.sysops));
    return reply_result(reply);
}

CommandResult pbbs_admin_send(AppState& state, std::string_view line) {
    auto fresh = read_console_board();
    std::lock_guard lock(state.console_mutex);
    auto loaded = load_console_board(state, std::move(fresh));
    if (auto* error = std::get_if<std::string>(&loaded)) return CommandResult::error(*error);
    const auto& board = std::get<ConsoleBoard>(loaded);
    if (!state.admin_session) state.admin_session = BoardSession::open(board.callsign);
    if (!state.board_store) return CommandResult::error("Message board store not loaded");
    BoardReply reply;
    {
        const auto store = state.board_store->lock();
        if (state.admin_session->is_idle())
            if (const auto listing = board_listing_command(line))
                return listing_result(*store, board.config, state.admin_session->callsign, *listing);
        reply = board_process_command(*state.admin_session, line, *store, board.config, BoardSaveMode::Deferred);
    }
    // Written with the store unlocked, so a link's board user is never held
    // up behind the console's fsync; the snapshots' versions keep a slower
    // write from putting older data back.
    for (const auto& save : reply.saves)
        log_board_save_failure(save, save_data_snapshot(state.board_store, save.snapshot).error);
    if (reply.ack)
        reply.lines.push_back(
            board_save_answer(*reply.ack, save_data_snapshot(state.board_store, reply.ack->snapshot).error));
    if (reply.hangup) {
        state.admin_session = BoardSession::open(board.callsign);
    } else if (state.admin_session->is_idle()) {
        reply.lines.push_back(board_prompt(state.admin_session->callsign, board.config.sysops));
    }
    return reply_result(reply);
}

CommandResult pbbs_users(AppState& state) {
    return CommandResult::ok(Json{{"users", state.board_seats->taken.load()}, {"max", kBoardSeats}});
}

}  // namespace vyr
