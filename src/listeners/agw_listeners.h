#pragma once
// The AGWPE side of the listeners: the server's connected-mode frames ('C',
// 'D', 'd') that concern a board user or a direct chat, translated to and
// from the rules of listeners/incoming.h and the board user's flow
// (listeners/board_user.h). Over AGWPE the server runs the link layer, so a
// session here is up from its 'C' and carries text only: a board user's
// answers wait in its session and leave as the link's socket takes them,
// and the user is held back by reading no more of the link.
//
// The functions taking a Connection run in the one hold of the link's lock
// their frame took (receive/agw_sessions.cpp).
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "agw/call_text.h"
#include "agw/dispatch_context.h"
#include "agw/frame.h"
#include "connected/link_step.h"
#include "listeners/incoming.h"
#include "station/host.h"
#include "station/state.h"

namespace vyr {

using IncomingSlots = std::array<std::optional<Session>, kIncomingSlots>;

// 'C' to one of our listeners (accepted or refused): true when it was one,
// false when it belongs to a tab. `route` is where the called call goes;
// `remote_text` is the caller as the server wrote it.
bool agw_listener_connect(const ListenerRoute& route, const AgwCall& remote, const AgwCall& called,
                          std::string_view remote_text, Connection& conn, AgwDispatchContext& ctx);

// 'D' for a direct chat or a board user: true when it was theirs. `station`
// is the station callsign the direct-chat listener answers, if any.
bool agw_listener_data(const AgwFrame& frame, const AgwCall& remote, const AgwCall& called,
                       const std::optional<AgwCall>& station, Connection& conn, AgwDispatchContext& ctx);

// 'd' ending a board user or a direct chat: true when it was theirs.
bool agw_listener_disconnect(const AgwCall& remote, const AgwCall& called, const std::optional<AgwCall>& station,
                             Connection& conn, AgwDispatchContext& ctx);

// A board user's input is over its bound (board_input_waits): the receive
// task reads no more meanwhile.
bool agw_board_input_waits(const Connection& conn);

// Board answers that waited for the link's socket to take what was sent go
// on, one budget at a time, and the lines waiting behind them are answered,
// in one hold of the link's lock; as the link writer's drained handler.
std::function<void()> agw_board_answers_on_room(const ConnectionRef& cell);

// The board work of the link's loss (ax25 tnc_lost, in the step that marked
// the link lost): the board takes every line the server acknowledged; the
// answers have nowhere to go.
void agw_board_users_after_loss(LinkStep& step);

// The board user's slot whose remote is one call while the other is the
// board's call; none when the board is not enabled.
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
