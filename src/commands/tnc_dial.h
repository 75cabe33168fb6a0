#pragma once
// The dial both TNC connects (KISS and AGWPE, from the desktop and from the
// web) go through: a place among the dials in flight, the TNC reserved, the
// TCP connection within its deadline.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "station/state.h"
#include "station/tcp_connect.h"

namespace vyr {

struct TncDial {
    std::uint64_t ticket;  // the reservation, for list_dialled_link
    TncStreams streams;
};

// Takes a place among the dials in flight first: when none is free the
// connect is refused at once and the station is left as it was. Then
// reserves the TNC (older links to it are torn down, reserve_dial) and
// dials `host:port` on `strand` within `deadline`; a failed dial ends its
// reservation. The streams with the ticket, or the sentence to answer.
boost::asio::awaitable<std::variant<TncDial, std::string>> dial_tnc(AppStateRef state, std::string host,
                                                                    std::uint16_t port, std::string kind,
                                                                    boost::asio::any_io_executor strand,
                                                                    std::chrono::milliseconds deadline);

}  // namespace vyr
