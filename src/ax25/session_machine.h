#pragma once
// The connected-mode link of a KISS link, whole: every transition of one
// session lives here. Stop-and-wait (one I-frame in flight), modulo-8
// numbering. Its inputs, each one function:
//   - a received frame (handle_session_frame), the incoming SABM included:
//     its UA, "session-connected" of a direct chat and the keep-alive,
//   - "the time is now t" (link_time), for T1, T2, the keep-alive (T3) and
//     the SABM/DISC watch, whose deadlines the link record holds,
//   - the operator's requests (operator_request: connect, disconnect, send
//     a line, and the refusals of a line),
//   - the board's answers (board_answer: queue them, hang up, hold the user
//     back or let it go on).
//
// The core is pure: it changes the link record and says what must happen as
// one ordered list (ax25/link_output.h), which its drain (ax25/link_drain.h)
// hands out one finished output at a time. It never writes to a socket,
// starts a task, reads a clock or a file; the runtime (connected/link_step)
// writes what the drain hands out under the Connection's lock and sleeps
// until next_deadline.
//
// Every frame a request or an expiry sends is built here. A frame that
// carries a request (the SABM of a connect, the DISC of a disconnect, the
// I-frame of a line, the keep-alive's poll) decides it: the request takes
// effect (request_written) only once its writer told the drain the frame
// was written. Every other frame's failure is left to T1.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ax25/ax25.h"
#include "ax25/link_output.h"
#include "ax25/link_record.h"

namespace vyr {

// A received frame, as one session takes it. An incoming session that a
// SABM leaves "Connected" also gets its keep-alive, and a direct chat its
// "session-connected" for the operator, after the UA.
void handle_session_frame(LinkRecord& session, const Ax25Frame& frame, const SessionContext& context,
                          SessionOutput& out);

// "The time is now context.now": whatever is due (expire_link_timers), then
// the keep-alive's poll as a request when it is due.
void link_time(LinkRecord& session, const SessionContext& context, SessionOutput& out);

// The operator's requests on a session the operator's page shows.
struct ConnectRequest {
    std::string remote;                 // as the operator typed it
    std::uint8_t remote_ssid = 0;
    std::vector<std::string> via;
};
struct DisconnectRequest {};
struct LineRequest {
    std::string text;                   // the line as the operator typed it
    std::vector<std::string> pieces;    // its payloads, one I-frame each (at least one)
};
using OperatorRequest = std::variant<ConnectRequest, DisconnectRequest, LineRequest>;

// A connect starts a new link on the tab (begin_connect) and asks for its
// SABM; a disconnect asks for the DISC. A line is refused while the peer is
// busy, while a frame is in flight, or when its pieces would overflow the
// send queue; else its first I-frame is asked for.
void operator_request(LinkRecord& session, const OperatorRequest& request, const SessionContext& context,
                      SessionOutput& out);

// The frame of a RequestFrame was written: the request takes effect.
void request_written(LinkRecord& session, const WrittenRequest& request, const SessionContext& context,
                     SessionOutput& out);

// The TNC is gone (an input every session of the link takes): nothing more
// leaves, so what waits to be sent is dropped, and a board user's board
// takes the lines it still holds (BoardTncLost). The session stays as it is:
// the link stays listed with its sessions until the operator tears it down.
void tnc_lost(LinkRecord& session, const SessionContext& context, SessionOutput& out);

// The TNC connection is torn down: the session ends without a word to the
// peer or the operator, its link variables cleared, its remote forgotten,
// every timer stopped.
void end_with_tnc_link(LinkRecord& session);

// What the board answered a board user. Its pieces are queued and what may
// go is sent; on hang-up they go out at once with DISC and the slot is
// freed. `receiver_busy`, when set, is whether the board takes no more of
// the user's input now (set_own_receiver_busy).
struct BoardAnswer {
    std::optional<std::vector<std::string>> pieces;
    bool hangup = false;
    std::optional<bool> receiver_busy;
};
void board_answer(LinkRecord& session, const BoardAnswer& answer, const SessionContext& context, SessionOutput& out);

// A SendNext as the link stands when the drain reaches it: the next queued
// payload (send_queued), then, for a board user, the board may go on.
void send_next(LinkRecord& session, const SessionContext& context, SessionOutput& out);

// ---- The time: T1, T2, the keep-alive and the watch -------------------------

// Everything due at `context.now`: T2's acknowledgement, T1's poll or
// give-up, the watch's repeat or give-up, in that order; its events are
// raised after its actions. The keep-alive is
// not among them: it is due when keepalive_due says so, and its poll is a
// request (keepalive_poll_frame, keepalive_poll_sent).
void expire_link_timers(LinkRecord& session, const SessionContext& context, SessionOutput& out);

// The keep-alive looks at the idle time when its deadline has come: true
// when the session is to be polled now (its keep-alive then ends; it starts
// again when the session returns to "Connected"), false when it looks again
// later or ends because the session is no longer "Connected".
bool keepalive_due(LinkRecord& session, const SessionContext& context);
// The poll (RR, or RNR while busy, command with P and N(R) = V(R)) and, once
// it was written, recovery: "TimerRecovery" and T1 from the poll.
LinkFrame keepalive_poll_frame(const LinkRecord& session, const SessionContext& context);
void keepalive_poll_sent(LinkRecord& session, const SessionContext& context);

// An incoming session that a SABM left "Connected" without a keep-alive
// gets one.
void ensure_keepalive(LinkRecord& session, const SessionContext& context);

// How long the watch waits before its attempt k (1-based): T1, then the
// recovery back-off.
std::chrono::milliseconds watch_wait(std::uint64_t t1_ms, std::uint64_t k);
// The recovery back-off: T1/2 (at least 1 ms) times 2k, for the k-th wait
// of a recovery or of a watch.
std::chrono::milliseconds recovery_wait(std::uint64_t t1_ms, std::uint64_t k);

// ---- The operator's requests ------------------------------------------------

// A new connection on a tab: the tab's previous link ends untold (its
// timers with it), then the remote, its path and clean link variables,
// "Disconnected" until the SABM is written.
void begin_connect(LinkRecord& session, std::string remote, std::uint8_t remote_ssid, std::vector<std::string> via,
                   SessionOutput& out);
// The SABM as the requester's monitor shows it; `remote_as_given` is the
// remote callsign as the operator typed it.
LinkFrame connect_request_frame(const LinkRecord& session, std::string_view remote_as_given,
                                const SessionContext& context);
// The SABM was written: "AwaitingConnect", "session-connecting" and the
// watch.
void connect_request_sent(LinkRecord& session, std::string_view remote_as_given, const SessionContext& context,
                          SessionOutput& out);

LinkFrame disconnect_request_frame(const LinkRecord& session, const SessionContext& context);
// The DISC was written: "AwaitingDisconnect", "session-disconnected" and
// the watch.
void disconnect_request_sent(LinkRecord& session, const SessionContext& context, SessionOutput& out);

// A line of the operator, as its first I-frame with N(S) = V(S).
LinkFrame data_request_frame(const LinkRecord& session, std::string_view payload, const SessionContext& context);
// That frame was written: V(S) moves on, the frame is in flight and T1 runs
// from now; the rest of the line waits in the send queue.
void data_request_sent(LinkRecord& session, std::string_view payload, std::vector<std::string> rest,
                       const SessionContext& context);

// ---- Sending what waits -----------------------------------------------------

// The next queued payload as an I-frame, when nothing is in flight and the
// peer is not busy; T1 then runs from now. A payload whose write fails
// still counts as sent: T1 sends it again.
void send_queued(LinkRecord& session, const SessionContext& context, SessionOutput& out);

// The outstanding I-frame again, with its N(S) and the current V(R).
std::optional<LinkFrame> retransmission_frame(const LinkRecord& session, const SessionContext& context);

// The RR or REJ of a SendSupervisory, as the session (null when it is gone)
// stands when it is sent.
LinkFrame supervisory_frame(const LinkRecord* session, const SendSupervisory& action);

// The board's hang-up: the reply pieces go out at once as I-frames, without
// waiting for acknowledgements, then DISC; the runtime frees the slot.
void hang_up(LinkRecord& session, std::span<const std::string> pieces, const SessionContext& context,
             SessionOutput& out);

// ---- A caller no slot is free for ------------------------------------------

// The board's DM (F as the SABM's P) from the board's address.
LinkFrame board_refusal_frame(const Ax25Frame& sabm, std::string_view board_call, std::uint8_t board_ssid,
                              std::span<const std::string> path);
// A refused direct chat: UA, the busy notice as an I-frame N(S) = N(R) = 0,
// and the DISC that follows after a pause; all from the called address.
struct ChatRefusal {
    LinkFrame ua;
    LinkFrame notice;
    LinkFrame disc;
};
ChatRefusal chat_refusal_frames(const Ax25Frame& sabm, std::span<const std::string> path, std::string_view notice);

// "session-connected" of a direct chat a remote station opened, shown on
// `tab`; `remote_text` is the caller as the page shows it.
EmitEvent chat_connected_event(std::uint64_t tab, std::string_view remote_text);

// ":ring" or ":bell" in any letter case, blanks around it allowed.
bool is_bell_command(std::string_view text);

bool address_in_list(const std::pair<std::string, std::uint8_t>& address,
                     std::span<const std::pair<std::string, std::uint8_t>> list);

// Whether N(R) acknowledges something between the outstanding frame and V(S).
bool nr_is_valid(const LinkRecord& session, std::uint8_t nr);

// The display text of received connected-mode information: line ends as LF.
std::string received_display_text(std::span<const std::uint8_t> info);

// The control byte of an acknowledgement or poll of the session: RR, or RNR
// while its own receiver is busy.
std::uint8_t receiver_state_control(const LinkRecord& session, std::uint8_t nr, bool pf);

// The runtime can (busy) or can again (not busy) take the session's received
// information. While busy, I-frames are refused: V(R) stays, so the peer
// sends them again once we are ready, and each is answered RNR. Both changes
// are told at once on a live link: an RR response with F clear (RNR while
// busy) carrying the pending acknowledgement.
void set_own_receiver_busy(LinkRecord& session, bool busy, const SessionContext& context, SessionOutput& out);

}  // namespace vyr
