#include "board/feed.h"

#include <utility>

#include "board/interpreter.h"
#include "board/text.h"

namespace vyr {
namespace {

// Keeps the last kBoardInputLimit bytes of the line not yet ended, starting
// at a whole character. Complete lines are never cut: they are what the
// user sent and the link acknowledged, and wait here only for their turn.
void cap_input(std::string& text) {
    const auto last_end = text.find_last_of("\r\n");
    const std::size_t tail = last_end == std::string::npos ? 0 : last_end + 1;
    if (text.size() - tail <= kBoardInputLimit) return;
    std::size_t cut = text.size() - kBoardInputLimit;
    // Damaged text may have no character start nearby; a UTF-8 character
    // is at most four bytes, so look no further than that.
    for (std::size_t step = 0; step < 4 && cut < text.size(); ++step, ++cut)
        if (is_char_start(static_cast<unsigned char>(text[cut]))) break;
    text.erase(tail, cut - tail);
}

}  // namespace

BoardReply board_feed_text(BoardInput& input, BoardSession* session, BoardStore& store,
                           const BoardConfig& config, std::string_view text, BoardSaveMode mode,
                           std::size_t reply_budget) {
    BoardReply result;
    if (session == nullptr) return result;
    if (input.after_cr && !text.empty()) {
        if (text.front() == '\n') text.remove_prefix(1);
        input.after_cr = false;
    }
    input.text += text;
    cap_input(input.text);

    std::size_t start = 0;
    std::size_t reply_bytes = 0;
    while (true) {
        const auto end = input.text.find_first_of("\r\n", start);
        if (end == std::string::npos) break;
        if (reply_bytes >= reply_budget) {
            input.text.erase(0, start);
            result.more = true;
            return result;
        }
        const std::string_view line(input.text.data() + start, end - start);
        start = end + 1;
        const bool cr = input.text[end] == '\r';
        if (cr && start < input.text.size() && input.text[start] == '\n') ++start;
        input.after_cr = cr && start == input.text.size();

        auto reply = board_process_command(*session, line, store, config, mode);
        for (auto& l : reply.lines) {
            reply_bytes += l.size();
            result.lines.push_back(std::move(l));
        }
        for (auto& save : reply.saves) result.saves.push_back(std::move(save));
        if (reply.ack) {
            input.text.erase(0, start);
            result.ack = std::move(reply.ack);
            return result;
        }
        if (reply.hangup) {
            input.text.erase(0, start);
            result.hangup = true;
            return result;
        }
    }
    input.text.erase(0, start);
    if (session->is_idle()) result.lines.push_back(board_prompt(session->callsign, config.sysops));
    return result;
}

std::vector<std::string> pack_reply_lines(const std::vector<std::string>& lines, std::size_t max_bytes) {
    std::vector<std::string> payloads;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) payloads.push_back(std::exchange(current, {}));
    };
    for (const auto& line : lines) {
        if (line.size() > max_bytes) {
            flush();
            std::string piece;
            for (std::size_t pos = 0; pos < line.size();) {
                // A character is its first byte and the continuation bytes after it.
                std::size_t take = 1;
                while (pos + take < line.size() && !is_char_start(static_cast<unsigned char>(line[pos + take])))
                    ++take;
                if (!piece.empty() && piece.size() + take > max_bytes) payloads.push_back(std::exchange(piece, {}));
                piece.append(line, pos, take);
                pos += take;
            }
            payloads.push_back(std::move(piece));
        } else if (current.empty()) {
            current = line;
        } else if (current.size() + line.size() + 4 > max_bytes) {
            payloads.push_back(std::exchange(current, line));
        } else {
            current += "\r\n";
            current += line;
        }
    }
    flush();
    // Deliberate: an empty payload is sent only when the whole reply is
    // empty lines, so that it still shows as one blank line.
    if (payloads.empty() && !lines.empty()) payloads.emplace_back();
    return payloads;
}

}  // namespace vyr
