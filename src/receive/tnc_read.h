#pragma once
// The read-and-retry skeleton both receive loops (KISS and AGWPE) share:
// it reads the TNC's byte stream, waits while the log writer's queue is
// full, hands each read to the transport's decoder (a TncStream), and
// after a failed read pauses and reads again, twice; the third failure in
// a row, like a stream that can no longer be cut into frames, means the
// TNC is lost, which the link takes as one step: marked lost, then every
// session takes the loss and the board takes what its users still hold.
// The link stays listed with its sessions until the operator disconnects.
#include <cstdint>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "files/daily_log.h"
#include "connected/link_step.h"
#include "files/settings_watch.h"
#include "station/event_sink.h"
#include "station/state.h"
#include "station/task.h"
#include "station/tnc_writer.h"

namespace vyr {

// What a receive loop does with what it reads: the transport's part.
class TncStream {
public:
    enum class Taken : std::uint8_t {
        All,     // every frame of the bytes handled
        Wait,    // frames held until until_ready; take({}) goes on with them
        Broken,  // the stream cannot be cut into frames any further
    };
    // Cuts one read's bytes into frames, logs each and hands it on.
    virtual Taken take(std::span<const std::uint8_t> bytes) = 0;
    // Waits until the frames held may be handled; false when the task is
    // aborted meanwhile.
    virtual boost::asio::awaitable<bool> until_ready(const TaskToken& token) = 0;
    // The board work of a step of the link (the loss's: the board takes what
    // its users still hold), carried out the transport's way.
    virtual void carry_out_board_work(LinkStep& step) = 0;

protected:
    ~TncStream() = default;
};

// What the handling of one read gathers, which must not live across a
// co_await: the settings changes made before its bytes arrived, read once
// for all of its frames; its log entries, which reach their files in one
// write (each frame's dump, then what its handling logged); and what its
// frames make the station send, which leaves together once they are handled.
struct OneRead {
    SettingsChangesRead settings;
    LogBatch logs;
    TncWriteBatch writes;
};

// Reads `reader` into `buffer` until the task is aborted or the TNC is lost;
// `id` is the link's, as "tnc-disconnected" names it.
boost::asio::awaitable<void> read_tnc(TaskToken token, boost::asio::ip::tcp::socket& reader, ConnectionRef conn,
                                      AppHostPtr host, std::string id, std::span<std::uint8_t> buffer,
                                      TncStream& stream);

}  // namespace vyr
