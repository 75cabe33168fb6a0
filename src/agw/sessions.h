#pragma once
// Pieces of the connected-mode branches of the AGWPE dispatcher that work
// on a locked Connection: who a frame belongs to, and sending board replies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/host.h"
#include "app/state.h"

namespace vyr {

// A call of a received frame: the call text trimmed and split at its first
// hyphen. Callsigns are compared byte for byte, SSIDs as numbers.
struct AgwCall {
    std::string callsign;
    std::uint8_t ssid = 0;
    bool is(std::string_view c, std::uint8_t s) const { return callsign == c && ssid == s; }
};
AgwCall agw_read_call(std::string_view call_text);

using IncomingSlots = std::array<std::optional<Session>, kSessionSlots>;

// The occupied slot (any kind) whose remote is one call while the other is
// the board's call; none when the board is not enabled.
std::optional<std::size_t> find_agw_board_user(const MessageBoard& board, const IncomingSlots& slots,
                                               const AgwCall& a, const AgwCall& b);
// The direct-chat slot whose remote is one call while the other is the
// station call.
std::optional<std::size_t> find_agw_direct_chat(const IncomingSlots& slots, const AgwCall& a, const AgwCall& b,
                                                const AgwCall& station);

// Sends one board reply chunk (with CR LF) from the board call to the slot's
// remote and, when the write went out, shows it on the monitor. A failed
// write is dropped; an empty slot gets nothing.
void agw_send_board_chunk(std::string_view chunk, Connection& conn, std::size_t slot, const AppHost& host);

}  // namespace vyr
