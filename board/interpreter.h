#pragma once
// The board's engine: one input line of one user in, reply lines out. The
// caller holds the store's lock (board/shared_store.h) for the whole call;
// saves complete before it returns.
#include <string>
#include <string_view>
#include <vector>

#include "board/board_config.h"
#include "board/session.h"
#include "board/store.h"

namespace vyr {

// Runs one line (without its line end) through the interpreter. May change
// the session and the store and write the data file.
BoardReply board_process_command(BoardSession& session, std::string_view line, BoardStore& store,
                                 const BoardConfig& config, BoardSaveMode mode = BoardSaveMode::Now);

// The two greeting lines a user gets on connecting (before the prompt).
std::vector<std::string> board_greeting(std::string_view callsign, const std::vector<BbsMessage>& messages,
                                        const BoardConfig& config);

// The command prompt; sysops are offered "P" too.
std::string board_prompt(std::string_view callsign, const std::vector<std::string>& sysops);

// Saves the store; one line: `text` on success, else the save-failed line
// (the cause goes to the "raw" log).
BoardReply store_board_data_reply(BoardStore& store, std::string text);

// The answer to a deferred save once written: its text, or the save-failed
// line (the cause goes to the "raw" log).
std::string board_save_answer(const BoardAckSave& ack, const BoardWriteError& error);
// Logs a failed silent save as the interpreter does.
void log_board_save_failure(const BoardSilentSave& save, const BoardWriteError& error);

// The first message, in store order, whose number in decimal equals `number`.
BbsMessage* find_message_by_number(std::vector<BbsMessage>& messages, std::string_view number);

}  // namespace vyr
