// Frames of the largest size, full of control bytes, as a station on the
// channel can send them: each becomes about a megabyte of event text. The
// replay, the snapshots and browsers that never read must stay bounded.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "text/json.h"
#include "e2e/http_client.h"
#include "e2e/web_process.h"
#include "ax25/ax25.h"
#include "support/fake_kiss_tnc.h"
#include "support/await_on.h"

namespace vyr::test {
namespace {

// Frames first .. first+count-1, each "#<n>." and then control bytes up to
// the largest frame the link takes.
ByteVec big_frames(int first, int count) {
    ByteVec out;
    for (int n = first; n < first + count; ++n) {
        std::string info = "#" + std::to_string(n) + ".";
        info += std::string(65000 - info.size(), '\x01');
        const auto wrapped = kiss_wrap(build_ui_frame("QQ0AAA", 0, "QQ0BBB", 1, text_bytes(info), {}));
        out.insert(out.end(), wrapped.begin(), wrapped.end());
    }
    return out;
}

TEST(BigFramesE2eTest, AReplayOfBigFramesAndBrowsersThatNeverReadStayBounded) {
    WebServer server;
    ASSERT_TRUE(server.ready()) << server.run().err();
    FakeKissTnc tnc;
    const auto connect = invoke(server.port(), R"({"cmd":"kiss_connect","args":{"id":"c1","label":"","host":"127.0.0.1","port":)" +
                                                   std::to_string(tnc.port()) + R"(,"callsign":"QQ0AAA","ssid":0}})");
    ASSERT_EQ(connect.body, R"({"ok":true,"value":null})");
    ASSERT_TRUE(tnc.wait_for_clients(1));
    const auto state_holds = [&](int n) {
        return http_get(server.port(), "/api/state").body.find("#" + std::to_string(n) + ".") != std::string::npos;
    };

    // About 60 MB of event text: far more than the replay keeps.
    tnc.send(big_frames(0, 60));
    ASSERT_TRUE(wait_until([&] { return state_holds(59); }, std::chrono::seconds(120)));
    const auto state = http_get(server.port(), "/api/state");
    EXPECT_LT(state.body.size(), 9u << 20) << "the state text holds the whole replay";
    EXPECT_FALSE(state_holds(0)) << "the oldest frames are not kept";

    // Browsers that take their snapshot's first bytes and never read again,
    // while more big frames arrive.
    const pid_t pid = server.run().pid();
    const long before = proc_status_kib(pid, "VmRSS");
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // the peak starts afresh
    std::vector<std::unique_ptr<WsClient>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<WsClient>(server.port()));
        ASSERT_TRUE(silent.back()->open()) << silent.back()->handshake();
    }
    tnc.send(big_frames(60, 20));
    ASSERT_TRUE(wait_until([&] { return state_holds(79); }, std::chrono::seconds(120)));
    const long peak = proc_status_kib(pid, "VmHWM");
    // Each used to hold its own copy of the replay (here 60 MB); now they
    // share the kept texts. The bound leaves room for the allocator.
    EXPECT_LT(peak - before, 96 * 1024) << "from " << before << " KiB resident to a peak of " << peak << " KiB";

    // A browser that reads gets a whole snapshot ending with the newest frame.
    WsClient reader(server.port());
    ASSERT_TRUE(reader.open());
    const auto snapshot = reader.next_text(30000);
    ASSERT_TRUE(snapshot);
    const auto message = ParsedJson::parse(*snapshot, nullptr, false);
    ASSERT_TRUE(message.is_object());
    ASSERT_FALSE(message["events"].empty());
    EXPECT_EQ(message["events"].back()["payload"]["info"].get<std::string>().substr(0, 4), "#79.");
}

}  // namespace
}  // namespace vyr::test
