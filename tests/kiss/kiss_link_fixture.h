#pragma once
// A KISS link of the station, made by the connect command, to a fake TNC on
// 127.0.0.1, with short waits: the fixture of the link's own tests and of
// its receive loop's.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/events.h"
#include "commands/connection_lookup.h"
#include "commands/tnc_commands.h"
#include "support/every_link.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::test {

using namespace std::chrono_literals;

class KissLinkTest : public DataFolderTest {
protected:
    TncTimings fast() const {
        TncTimings t;
        t.read_retry_pause = 20ms;
        t.beacon_wake = 10s;  // no beacon unless a test asks for one
        t.write_deadline = 500ms;
        return t;
    }

    CommandResult connect(const std::string& id, std::uint16_t port, const std::string& host = "127.0.0.1",
                          std::optional<TncTimings> timings = std::nullopt) {
        return await_on(rt, kiss_connect(state, sink, id, "Home", host, port, "QQ0AAA", 3,
                                               timings.value_or(fast())));
    }
    CommandResult connect(const std::string& id) { return connect(id, tnc.port()); }

    ConnectionRef link(const std::string& id) { return find_connection(*state, id); }

    std::vector<std::string> raw_kiss_data_of_heard_frames() const {
        std::vector<std::string> out;
        for (const auto& e : sink->named(events::unproto_frame))
            if (!e.payload["sent"].get<bool>()) out.push_back(e.payload["raw_kiss_data"].get<std::string>());
        return out;
    }
    bool wait_heard(std::size_t n) {
        return wait_until([&] { return raw_kiss_data_of_heard_frames().size() >= n; });
    }

    void TearDown() override {
        // The links go while the runtime their strands and writers live on
        // still runs.
        tear_down_every_link(*state);
    }

    // Declared first, so it is destroyed last: everything below holds
    // strands on it.
    Runtime rt{2};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppStateRef state = std::make_shared<AppState>();
    FakeKissTnc tnc;
};

}  // namespace vyr::test
