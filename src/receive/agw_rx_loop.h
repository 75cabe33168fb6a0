#pragma once
// The receive task of an AGWPE link: reads the server's byte stream, cuts it
// into frames, logs each one to the "raw" log ("AGW RX") and dispatches it,
// one at a time in arrival order. A stream that ends or fails is handed to
// on_tnc_closed, which reads again twice and then reports the link lost.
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
