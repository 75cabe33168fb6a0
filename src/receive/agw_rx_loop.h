#pragma once
// The receive task of an AGWPE link (on the skeleton of receive/tnc_read.h):
// cuts the server's byte stream into frames, logs each one to the "raw" log
// ("AGW RX") and dispatches it, one at a time in arrival order; while a
// board user's input waits over its bound it reads nothing more.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "station/event_sink.h"
#include "station/state.h"
#include "station/task.h"

namespace vyr {

TaskHandle spawn_agw_rx_task(const boost::asio::any_io_executor& executor, std::string id,
                             std::shared_ptr<boost::asio::ip::tcp::socket> reader, ConnectionRef conn,
                             EventSinkPtr sink);

}  // namespace vyr
