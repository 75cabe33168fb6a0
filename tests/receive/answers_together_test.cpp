// What one frame from the TNC makes the station send leaves together, on
// either transport: the frames a board user's frame is answered with are
// written one right behind the other (over KISS the UA and the greeting
// answering a connect, over AGWPE the pieces of the answer to "H"), and the
// TNC reads them in one read, not the second after the TNC's delayed
// acknowledgement of the first.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ax25/ax25.h"
#include "commands/agw_commands.h"
#include "commands/connection_lookup.h"
#include "commands/tnc_commands.h"
#include "files/settings_file.h"
#include "support/every_link.h"
#include "support/await_on.h"
#include "support/data_folder.h"
#include "support/fake_agw_server.h"
#include "support/fake_kiss_tnc.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using Arrivals = std::vector<std::chrono::steady_clock::time_point>;

class AnswersTogether : public test::DataFolderTest {
protected:
    void SetUp() override {
        test::DataFolderTest::SetUp();
        AppSettings s = default_settings();
        s.callsign = "QQ0AAA";
        s.messageBoardEnabled = true;
        s.messageBoardCallsign = "QQ0BRD";
        s.messageBoardSsid = 1;
        ASSERT_FALSE(save_settings_file(s).has_value());
    }
    void TearDown() override {
        test::tear_down_every_link(*state);
        test::DataFolderTest::TearDown();
    }

    Runtime rt{2};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppStateRef state = std::make_shared<AppState>();
};

TEST_F(AnswersTogether, TheFramesOneFrameCausesReachTheTncInOneRead) {
    test::FakeKissTnc kiss_tnc;
    test::FakeAgwServer agw_server;
    struct Case {
        const char* family;
        // Links the station to its TNC and has a remote use the board;
        // answers the arrival times of the frames the station sent in answer
        // to one of the remote's frames, once they are there.
        std::function<Arrivals()> answer;
    };
    const Case cases[] = {
        {"KISS",
         [&] {
             const auto linked = test::await_on(
                 rt, kiss_connect(state, sink, "k", "", "127.0.0.1", kiss_tnc.port(), "QQ0AAA", 0, TncTimings{}));
             EXPECT_TRUE(linked.is_ok()) << linked.error();
             const auto before = kiss_tnc.frames().size();
             kiss_tnc.send_data_frame(build_frame("QQ0BRD", 1, "QQ0BBB", 0, 0x3F, {}, {}, true));
             // The UA, then the greeting's first I-frame.
             kiss_tnc.wait_for_frames(before + 2);
             const auto all = kiss_tnc.arrivals();
             return Arrivals(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
         }},
        {"AGWPE",
         [&] {
             const auto linked = test::await_on(
                 rt, agw_connect(state, sink, "a", "", "127.0.0.1", agw_server.port(), "QQ0AAA", 0, TncTimings{}));
             EXPECT_TRUE(linked.is_ok()) << linked.error();
             const auto before = agw_server.wait_for_frames(3).size();  // the registrations and the monitor request
             agw_server.send_frame('C', "QQ0BBB", "QQ0BRD-1", "*** CONNECTED To Station QQ0BBB\r");
             // The greeting fits one piece; the help's pieces follow "H".
             const auto greeted = agw_server.wait_for_frames(before + 1).size();
             agw_server.send_frame('D', "QQ0BBB", "QQ0BRD-1", "H\r");
             agw_server.wait_for_frames(greeted + 2);
             const auto all = agw_server.arrivals();
             return Arrivals(all.begin() + static_cast<std::ptrdiff_t>(std::min(greeted, all.size())), all.end());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const auto arrived = c.answer();
        ASSERT_GE(arrived.size(), 2u) << "the answer has fewer than two frames: the case shows nothing";
        EXPECT_EQ(arrived[1], arrived[0]) << "the second frame came in a later read, "
                                          << std::chrono::duration<double, std::milli>(arrived[1] - arrived[0]).count()
                                          << " ms after the first";
    }
}

}  // namespace
}  // namespace vyr
