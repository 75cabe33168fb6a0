/*
 * Decides when the beacon text is due and sends it over a KISS or AGWPE link. On each wake
 * beacon_task copies the timings under the connection lock, loads the settings with the lock
 * released, and passes the resulting config to its own BeaconSchedule. When that says so, it takes
 * the lock again and calls send_beacon, which resolves the digipeater path and picks the link's
 * sender. Errors come back as text, which the task logs before carrying on.
 */
#include "beacon/beacon.h"

#include <algorithm>
#include <chrono>

#include "agw/frame.h"
#include "agw/text_scan.h"
#include "station/host.h"
#include "station/monitor.h"
#include "text/packet_text.h"
#include "ax25/ax25.h"
#include "kiss/kiss_write.h"
#include "files/daily_log.h"
#include "files/settings_file.h"

namespace vyr {

namespace asio = boost::asio;

// The destination is tested trimmed but stored as typed, so changing just its outer blanks still
// makes a config that compares unequal and rearms the schedule.
std::optional<BeaconConfig> beacon_config(const AppSettings& settings) {
    const auto text = agw_text::trim(settings.beacon);
    if (!settings.beaconEnabled || text.empty() || agw_text::trim(settings.beaconDest).empty()) return std::nullopt;
    return BeaconConfig{std::string(text), settings.beaconDest, settings.beaconVia};
}

bool BeaconSchedule::on_wake(const std::optional<BeaconConfig>& config, std::uint64_t interval_ms,
                             std::uint64_t now_ms, std::uint64_t rearm_ms) {
    if (!config) {
        // Enabling it again then counts as a change.
        last_.reset();
        due_.reset();
        return false;
    }
    bool send = false;
    // Changes are tested before the due time, so an edited beacon that is already due waits for
    // the rearm delay. An empty last_ makes the first wake count as a change.
    if (!last_ || *last_ != *config) {
        due_ = now_ms + rearm_ms;
    } else if (interval_ms != interval_ms_) {
        due_ = now_ms + interval_ms;
    } else if (due_ && now_ms >= *due_) {
        send = true;
        // Counted from this wake, not from the old due time: due at 1000000 and woken at 1004000
        // with an interval of 600000, the next is due at 1604000. It moves on before the send is
        // tried, so a failed beacon waits a full interval.
        due_ = now_ms + interval_ms;
    }
    last_ = config;
    interval_ms_ = interval_ms;
    return send;
}

namespace {

std::optional<std::string> send_kiss_beacon(Connection& conn, const BeaconConfig& config,
                                            const std::vector<std::string>& via, const EventSinkPtr& sink) {
    // Deliberate: the destination is split into callsign and SSID, so
    // "BEACON-2" goes out with SSID 2 instead of an invalid callsign.
    const auto [dest, dest_ssid] = parse_callsign(config.dest);
    const auto frame = build_ui_frame(dest, dest_ssid, conn.callsign, conn.ssid, text_bytes(config.text), via);
    if (const auto written = kiss_write(conn, frame); !written) return written.error();
    // The parts are views into conn, config, via and frame, so they must be used before this
    // function returns. The echo follows a successful write, so a failed one is not shown as sent.
    SentFrameParts parts;
    parts.source = conn.callsign;
    parts.source_ssid = conn.ssid;
    parts.dest = dest;
    parts.dest_ssid = dest_ssid;
    parts.digis = via;
    parts.control = "UI+";
    parts.extra = "pid=F0(Text)";
    parts.info = config.text;
    parts.frame_type = "UI+";
    parts.info_len = config.text.size();
    parts.bytes = frame;
    echo_sent_frame(AppHost(sink), parts);
    return std::nullopt;
}

std::optional<std::string> send_agw_beacon(Connection& conn, const BeaconConfig& config,
                                           const std::vector<std::string>& via) {
    const auto [dest, dest_ssid] = parse_callsign(config.dest);
    const auto text = text_bytes(config.text);
    const auto frame = via.empty() ? agw_unproto_frame(conn.callsign, conn.ssid, dest, dest_ssid, text)
                                   : agw_unproto_via_frame(conn.callsign, conn.ssid, dest, dest_ssid, via, text);
    if (!conn.writer) return std::string(kNotConnectedToTnc);
    if (auto err = conn.writer->write(frame)) return "AGW beacon write: " + *err;
    return std::nullopt;
}

std::uint64_t wall_clock_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned time and
    // make a beacon look due.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

asio::awaitable<void> beacon_task(TaskToken token, ConnectionRef conn, EventSinkPtr sink, bool agw) {
    BeaconSchedule schedule;
    for (;;) {
        TncTimings timings;
        {
            auto lock = conn->lock();
            if (token.is_aborted() || !conn->conn.connected) co_return;
            timings = conn->conn.timings;
        }
        const auto settings = settings_or_default(load_settings_file());
        const auto config = beacon_config(settings);
        const auto interval =
            static_cast<std::uint64_t>(std::max<std::uint32_t>(settings.beaconInterval, 1)) *
            static_cast<std::uint64_t>(timings.beacon_minute.count());
        if (schedule.on_wake(config, interval, wall_clock_ms(), static_cast<std::uint64_t>(timings.beacon_rearm.count()))) {
            auto lock = conn->lock();
            // Checked again because the link may have dropped or the task been aborted while the
            // lock was released. on_wake returns true only for a config that is present, so
            // *config below has a value.
            if (token.is_aborted() || !conn->conn.connected) co_return;
            if (auto err = send_beacon(conn->conn, *config, sink, agw)) log_raw("Beacon send failed: " + *err);
        }
        if (!co_await task_sleep(token, timings.beacon_wake)) co_return;
    }
}

}  // namespace

std::optional<std::string> send_beacon(Connection& conn, const BeaconConfig& config, const EventSinkPtr& sink,
                                       bool agw) {
    const auto via = digipeater_path(config.via);
    if (via.error) return via.error;
    return agw ? send_agw_beacon(conn, config, via.calls) : send_kiss_beacon(conn, config, via.calls, sink);
}

TaskHandle spawn_beacon_task(const asio::any_io_executor& executor, ConnectionRef conn, EventSinkPtr sink, bool agw) {
    return spawn_task(executor, [conn = std::move(conn), sink = std::move(sink), agw](TaskToken token) {
        // beacon_task takes conn and sink by value, so the coroutine holds its own copies across
        // its suspensions.
        return beacon_task(token, conn, sink, agw);
    });
}

}  // namespace vyr
