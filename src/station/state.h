#pragma once
// The station's live state. AppState (one per process) lists the TNC links;
// each link is a Connection in a shared cell with its own lock.
//
// Locking: both locks are plain std::mutexes and no code ever co_awaits
// while holding one; every locked section is a synchronous function. When
// both are held, AppState's is taken first, and code that holds a
// Connection's lock never waits for AppState's. Tasks check their aborted
// flag after every lock they take.
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/host.h"
#include "station/link_clock.h"
#include "station/task.h"
#include "station/tcp_connect.h"
#include "board/board_load.h"
#include "station/session_record.h"
#include "board/session.h"
#include "board/shared_store.h"

namespace vyr {

class KissLink;  // the KISS framing state of a link, kept by the transport

// The kind of a live link; "KISS" or "AGW" in JSON.
enum class TncProtocol : std::uint8_t { KISS = 0, AGW = 1 };

std::string_view tnc_protocol_name(TncProtocol protocol);

// Incoming slots of a link: every board user and a direct chat on each tab.
inline constexpr std::size_t kIncomingSlots = kBoardSeats + kSessionSlots;

// An AGWPE connect request waiting for the server's answer.
struct PendingConnect {
    std::string remote;  // remote callsign as requested, upper-cased
    std::uint64_t tab = 0;
    std::uint8_t remote_ssid = 0;  // the SSID asked for: the answer must match it too
};

// The TNC connection's own fixed waits. Only tests change them, to run the
// same code paths in milliseconds instead of seconds.
struct TncTimings {
    std::chrono::milliseconds read_retry_pause{1000};  // between failed reads before link loss
    std::chrono::milliseconds beacon_wake{10000};      // beacon task cycle
    std::chrono::milliseconds beacon_rearm{5000};      // a changed beacon is due this long after the wake that sees it
    std::chrono::milliseconds beacon_minute{60000};    // unit of beaconInterval
    std::chrono::milliseconds write_deadline{TncWriter::default_deadline};  // bound of one TNC write
    std::chrono::milliseconds dial_deadline{default_dial_deadline};         // bound of the connect's dial
};

// One TNC link. Its fields by job; every session's timers live in the
// session itself (its deadlines and its one timer task).
struct Connection {
    // Identity and parameters, fixed for the life of the link (but
    // `connected`).
    std::string id;     // chosen by the client; later commands name the link by it
    std::string label;  // display label chosen by the client
    std::string host;   // TNC host as the connect command received it
    std::uint16_t port = 0;
    TncProtocol protocol = TncProtocol::KISS;
    std::string callsign;    // station callsign of this link, "N0CALL" when none was given
    std::uint8_t ssid = 0;   // station SSID
    LinkParams params;       // T1, T2, T3, N2 and the board's packet size
    TncTimings timings;      // the TNC connection's own fixed waits
    bool connected = false;  // set when the link is up; cleared at link loss and teardown

    // I/O: where the link runs, what reads and writes its socket, how it
    // reaches the host, the clock its timers read.
    boost::asio::any_io_executor strand;    // where the link's socket, writer and tasks run; fixed
    std::optional<TncWriter> writer;        // write half; present from the connect until teardown
    std::optional<TaskHandle> rx_handle;    // receive task
    std::optional<TaskHandle> beacon_handle;
    AppHostPtr host_handle;                 // how the link's sessions, timers and board reach the host
    LinkClockPtr clock = steady_link_clock();  // what the session timers read and wait on; tests step their own
    // Where the link's file writes run, off every lock. Empty: the blocking
    // pool of the runtime the link's strand belongs to; tests put their own.
    std::function<void(std::function<void()>)> post_blocking;

    // The transport's own state.
    std::shared_ptr<KissLink> kiss_link;           // KISS links only: the framing state
    std::vector<PendingConnect> pending_connects;  // AGWPE only: connects waiting for the server's answer

    // Sessions: the operator's tabs and the slots remote stations open.
    std::array<Session, kSessionSlots> sessions;                           // tab sessions C1..C4
    std::array<std::optional<Session>, kIncomingSlots> incoming_sessions;  // opened by remote stations

    // The board.
    MessageBoard board;   // the link's message board; reloaded when its listener changes
    // Where its users' seats come from: the station's one count, once the
    // link is listed (a link of its own has a count of its own).
    BoardSeatsPtr board_seats = std::make_shared<BoardSeats>();
};

// The shared cell: every holder (the connection list, each task of the link,
// a command in progress) owns one reference. The link's identity is copied
// out of the record once, so lookups and the connection list read it
// without the link's lock and never wait behind a busy link.
struct ConnectionCell {
    explicit ConnectionCell(Connection c)
        : id(c.id), host(c.host), port(c.port), protocol(c.protocol), conn(std::move(c)) {}
    std::unique_lock<std::mutex> lock() {
        holds.fetch_add(1, std::memory_order_relaxed);
        return std::unique_lock(mutex);
    }

    const std::string id;
    const std::string host;
    const std::uint16_t port;
    const TncProtocol protocol;

    std::mutex mutex;  // guards every field of conn
    // How often the lock was taken. Each input of the link (a frame read,
    // a timer's wake, a command, a save written, the TNC lost) takes it
    // once, for all it does; the tests hold the link to that.
    std::atomic<std::uint64_t> holds{0};
    Connection conn;
};

using ConnectionRef = std::shared_ptr<ConnectionCell>;

inline ConnectionRef make_connection_cell(Connection c) { return std::make_shared<ConnectionCell>(std::move(c)); }

struct AppState {
    std::mutex mutex;                        // guards the fields below
    std::vector<ConnectionRef> connections;  // in the order the links were added
    // The latest connect to each TNC ("host:port") still dialling, by its
    // ticket; a dial that finds a newer ticket was superseded and adds nothing.
    std::map<std::string, std::uint64_t> dialling;
    std::uint64_t next_dial_ticket = 0;
    // The board console's own lock, apart from the list of links above: a
    // console command reads the settings, loads the board and saves it
    // without holding up lookups or the snapshot. Taken alone, before a
    // board store's lock.
    std::mutex console_mutex;
    std::optional<BoardSession> admin_session;  // guarded by console_mutex; absent until first used
    BoardStorePtr board_store;                  // guarded by console_mutex; null until a console command loads it
    // The board's seats, shared by every link (no lock: a count of its own).
    const BoardSeatsPtr board_seats = std::make_shared<BoardSeats>();
};

using AppStateRef = std::shared_ptr<AppState>;

// The record of a new link, not yet shared or listed: four Disconnected tab
// sessions, empty incoming slots, no tasks, not connected, and its
// board built from the settings (the defaults when they cannot be read). An
// empty callsign becomes "N0CALL" (no trimming, no case change).
Connection new_connection(std::string id, std::string label, std::string host, std::uint16_t port,
                          TncProtocol protocol, std::optional<TncWriter> writer, std::string callsign,
                          std::uint8_t ssid, AppHostPtr host_handle, const LinkParams& params,
                          const TncTimings& timings = {});

// The link is gone (lost or torn down): its board users are served no more,
// so their seats go back to the board, though their records stay in their
// slots. The caller holds the link's lock.
void give_back_board_seats(Connection& conn);

// Tears a link down; the caller holds its lock (and has unlisted it, or
// does so next). Aborts the receive and beacon tasks and every session's
// timer task, stops every timer, resets the tab sessions and shuts the
// socket's sending direction. Incoming sessions stay in their slots (only
// their timers and board seats go).
void reset_tnc_state(Connection& conn);

}  // namespace vyr
