#pragma once
// The receive task of a KISS link (on the skeleton of receive/tnc_read.h):
// cuts the TNC's byte stream into frames, logs each one to the "raw" log
// ("KISS RX") and hands the AX.25 frame inside it to the listeners and
// sessions, one at a time in arrival order.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "station/event_sink.h"
#include "station/host.h"
#include "station/state.h"
#include "station/task.h"

namespace vyr {

// Starts the task on the reader's executor; the caller stores the handle in
// the Connection's rx_handle. Aborting it ends the read and raises nothing;
// the socket closes once the link's writer has let go of it too.
TaskHandle spawn_kiss_rx_task(std::shared_ptr<boost::asio::ip::tcp::socket> reader, ConnectionRef conn,
                              EventSinkPtr sink, std::string id);

// One received AX.25 frame (without the KISS command byte) to the listeners
// and sessions.
void deliver_kiss_frame(const ConnectionRef& conn, const AppHostPtr& host, std::span<const std::uint8_t> frame,
                        const TaskToken& token);

}  // namespace vyr
