#pragma once
// The board's engine: one input line of one user in, reply lines out. The
// caller holds the store's lock (board/shared_store.h) for the whole call.
// In BoardSaveMode::Now its saves are written before it returns; in
// Deferred, the mode of every board user and of the console, they come back
// in the reply as snapshots for the caller to write once its locks are
// released.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_config.h"
#include "board/listing.h"
#include "board/session.h"
#include "board/store.h"

namespace vyr {

// Runs one line (without its line end) through the interpreter. May change
// the session and the store and write the data file.
BoardReply board_process_command(BoardSession& session, std::string_view line, BoardStore& store,
                                 const BoardConfig& config, BoardSaveMode mode = BoardSaveMode::Now);

// The options of a well-formed listing command ("L", "L < call", "L > call",
// "LL n", "LM") given in the idle state; none for any other line. The store
// is not changed by a listing, so a caller with a large board may write the
// rows itself (for_each_listing_line) with the same result as running the
// line through the interpreter.
std::optional<ListOptions> board_listing_command(std::string_view line);

// The two greeting lines a user gets on connecting (before the prompt).
std::vector<std::string> board_greeting(std::string_view callsign, const std::vector<BbsMessage>& messages,
                                        const BoardConfig& config);

// The command prompt; sysops are offered "P" too.
std::string board_prompt(std::string_view callsign, const std::vector<std::string>& sysops);

// Saves the store; one line: `text` on success, else the save-failed line
// (the cause goes to the "raw" log as the `what` save's: "Message board:
// {what} save failed: {}").
BoardReply store_board_data_reply(BoardStore& store, std::string text, const char* what = "data");

// The answer to a deferred save once written: its text, or the save-failed
// line (the cause goes to the "raw" log).
std::string board_save_answer(const BoardAckSave& ack, const BoardWriteError& error);
// Logs a failed silent save as the interpreter does.
void log_board_save_failure(const BoardSilentSave& save, const BoardWriteError& error);

// The first message, in store order, whose number in decimal equals `number`.
BbsMessage* find_message_by_number(std::vector<BbsMessage>& messages, std::string_view number);

}  // namespace vyr
