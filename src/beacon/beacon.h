#pragma once
// The beacon task of a TNC link (KISS or AGWPE). It wakes every
// beacon_wake, reads the settings anew and, while the beacon is enabled,
// sends the beacon text as a UI frame every beaconInterval minutes. A new or
// changed beacon goes out at the wake after the one that notices it.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "station/event_sink.h"
#include "station/state.h"
#include "station/task.h"
#include "files/settings.h"

namespace vyr {

// What the beacon sends: the trimmed text, beaconDest and beaconVia as stored.
struct BeaconConfig {
    std::string text;
    std::string dest;
    std::string via;
    bool operator==(const BeaconConfig&) const = default;
};

// The beacon of these settings, or none when it is disabled (not enabled, or
// the text or destination is blank).
std::optional<BeaconConfig> beacon_config(const AppSettings& settings);

// When to send, decided at each wake. Times are wall-clock milliseconds
// since the epoch, so a clock that steps back delays the beacon and one that
// steps forward makes a due beacon go out at once.
class BeaconSchedule {
public:
    // True when the beacon is to be sent at this wake.
    bool on_wake(const std::optional<BeaconConfig>& config, std::uint64_t interval_ms, std::uint64_t now_ms,
                 std::uint64_t rearm_ms);

    std::optional<std::uint64_t> due() const { return due_; }

private:
    std::optional<std::uint64_t> due_;
    std::optional<BeaconConfig> last_;
    std::uint64_t interval_ms_ = 0;
};

// Sends one beacon on the locked link: a UI frame through kiss_write and its
// monitor report on KISS, an AGWPE 'V' or 'M' frame on AGWPE. Answers the
// error text, if any.
std::optional<std::string> send_beacon(Connection& conn, const BeaconConfig& config, const EventSinkPtr& sink,
                                       bool agw);

// Starts the task; the connect command stores the handle in beacon_handle.
// The task ends by itself when it finds the link not connected.
TaskHandle spawn_beacon_task(const boost::asio::any_io_executor& executor, ConnectionRef conn, EventSinkPtr sink,
                             bool agw);

}  // namespace vyr
