/*
 * Tests how links are found, removed and disconnected in the station's connection list, how
 * protocol names are parsed, and how overlapping dials to one TNC are settled. Links are built by
 * hand, so no TNC is needed. Tests keep their own reference to a link, which lets them see that it
 * was torn down after it has left the list. For dials the order is to reserve a place, then either
 * list the finished link or release the reservation, using the token the reservation returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "commands/connection_lookup.h"
#include "commands/tnc_commands.h"
#include "support/await_on.h"
#include "support/data_folder.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

class ConnectionLookup : public test::DataFolderTest {};

// Makes a link that looks live, with a connected first session, so that a later teardown shows in
// its fields. The returned reference is the same cell that was put in the list.
ConnectionRef add_link(AppState& state, std::string id, TncProtocol protocol, std::string host = "127.0.0.1",
                       std::uint16_t port = 8001) {
    auto c = new_connection(std::move(id), "label", std::move(host), port, protocol, std::nullopt, "QQ0AAA", 0,
                            nullptr, LinkParams{});
    c.connected = true;
    c.sessions[0].state = SessionState::Connected;
    c.sessions[0].remote = "QQ0BBB";
    auto cell = make_connection_cell(std::move(c));
    state.connections.push_back(cell);
    return cell;
}

TEST_F(ConnectionLookup, EmptyList) {
    AppState state;
    // With no links the lookups answer null or false, and removing by address does nothing.
    EXPECT_EQ(find_connection(state, "a"), nullptr);
    EXPECT_FALSE(connection_is_agw(state, "a"));
    EXPECT_FALSE(remove_connection(state, "a"));
    remove_connections_to(state, "127.0.0.1", 8001);
    EXPECT_TRUE(state.connections.empty());
}

// Two links share one id here, which shows how the functions differ: find_connection gives the
// first in list order, connection_is_agw answers true although that first one is KISS, and
// remove_connection takes out both.
TEST_F(ConnectionLookup, SameIdTwiceFirstKissThenAgw) {
    AppState state;
    const auto kiss = add_link(state, "dup", TncProtocol::KISS, "127.0.0.1", 8001);
    const auto agw = add_link(state, "dup", TncProtocol::AGW, "127.0.0.1", 8000);
    const auto other = add_link(state, "other", TncProtocol::KISS, "127.0.0.1", 8002);
    EXPECT_EQ(find_connection(state, "dup"), kiss);
    EXPECT_TRUE(connection_is_agw(state, "dup"));
    EXPECT_FALSE(connection_is_agw(state, "other"));
    EXPECT_EQ(find_connection(state, "DUP"), nullptr);  // ids are exact bytes

    EXPECT_TRUE(remove_connection(state, "dup"));
    ASSERT_EQ(state.connections.size(), 1u);
    EXPECT_EQ(state.connections[0], other);
    // Removed links were torn down; a holder of a reference finds them reset.
    EXPECT_FALSE(kiss->conn.connected);
    EXPECT_EQ(agw->conn.sessions[0].state, SessionState::Disconnected);
    // The teardown clears the remote callsign as well as the state, so a task still holding the
    // link sees no old peer.
    EXPECT_EQ(agw->conn.sessions[0].remote, "");
    EXPECT_TRUE(other->conn.connected);
}

TEST_F(ConnectionLookup, RemoveConnectionsToMatchesHostTextAndPort) {
    struct Case {
        std::string host;
        std::uint16_t port;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", 8001, true},
        {"127.0.0.1", 8002, false},
        {"localhost", 8001, false},  // no name resolution
    };
    for (const auto& c : cases) {
        AppState state;
        const auto link = add_link(state, "a", TncProtocol::KISS, "127.0.0.1", 8001);
        remove_connections_to(state, c.host, c.port);
        EXPECT_EQ(state.connections.empty(), c.removed) << c.host << ":" << c.port;
        // A link that was not matched must also stay connected, not merely stay in the list.
        EXPECT_EQ(link->conn.connected, !c.removed);
    }
}

// Holds a link's lock on a thread of its own (which also releases it) until
// release() is called, like a task in the middle of a locked step.
class LockHolder {
public:
    // The constructor returns only when the other thread has the lock, so the test never races it.
    // The lock is taken and freed in the same function, on the thread that owns it.
    explicit LockHolder(ConnectionRef link) : thread_([this, link] {
        auto lock = link->lock();
        held_.set_value();
        released_.get_future().wait();
    }) {
        held_future_.wait();
    }
    // Release first: the thread waits for released_ before it ends, so a join ahead of that would
    // never return.
    ~LockHolder() {
        release();
        thread_.join();
    }
    void release() {
        // The exchange lets the first call alone set the promise. The destructor calls this again
        // after a test has done so, and a second set_value would throw.
        if (!released_once_.exchange(true)) released_.set_value();
    }

private:
    // The order of the members matters: held_future_ is made from held_, and thread_ comes last
    // because it starts in the initialiser list and uses the promises at once.
    std::promise<void> held_;
    std::future<void> held_future_ = held_.get_future();
    std::promise<void> released_;
    std::atomic<bool> released_once_{false};
    std::thread thread_;
};

TEST_F(ConnectionLookup, ABusyLinkIsFoundWithoutWaitingForItsLock) {
    AppState state;
    const auto busy = add_link(state, "busy", TncProtocol::AGW);
    const auto other = add_link(state, "other", TncProtocol::KISS);
    {
        // The inner scope frees the busy link's lock at its end, before a second holder takes the
        // same lock below.
        LockHolder holder(busy);
        // The walks read the links' fixed identity only: they neither wait
        // for the busy link nor pass it over.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(find_connection(state, "busy"), busy);
        EXPECT_TRUE(connection_is_agw(state, "busy"));
        EXPECT_EQ(find_connection(state, "other"), other);
        // Another link can be removed and torn down while the busy one stays locked, because only
        // the removed link's own lock is needed.
        EXPECT_TRUE(remove_connection(state, "other"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        EXPECT_FALSE(other->conn.connected);
    }
    // Removing the busy link unlists it and tears it down once its lock is free.
    LockHolder holder(busy);
    // Runs on a thread of its own because the removal has to wait for the link's lock, which this
    // test still holds through holder.
    std::thread remover([&] { EXPECT_TRUE(remove_connection(state, "busy")); });
    // Shows the order inside the removal: the link leaves the list while its lock is still held,
    // so new lookups miss it before the teardown has run.
    EXPECT_TRUE(test::wait_until([&] { return find_connection(state, "busy") == nullptr; }));
    // Has to come before the join, since the remover cannot finish until the lock is free.
    holder.release();
    remover.join();
    EXPECT_TRUE(state.connections.empty());
    auto lock = busy->lock();
    EXPECT_FALSE(busy->conn.connected);
}

TEST_F(ConnectionLookup, DisconnectTwiceAnswersNotFound) {
    AppState state;
    add_link(state, "k", TncProtocol::KISS);
    add_link(state, "g", TncProtocol::AGW);
    const auto first = kiss_disconnect(state, "k");
    ASSERT_TRUE(first.is_ok());
    EXPECT_TRUE(first.value().is_null());
    EXPECT_EQ(kiss_disconnect(state, "k").error(), "Connection not found");
    // Either command closes a link of either kind.
    EXPECT_TRUE(kiss_disconnect(state, "g").is_ok());
    // The KISS command has already closed "g", so there is nothing left for the AGW command to
    // find.
    EXPECT_EQ(agw_disconnect_server(state, "g").error(), "Connection not found");
    EXPECT_TRUE(state.connections.empty());
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

// Accepts the exact name as a string, or an object with that name as its single member and null as
// its value. A different value, a second member, other letter case or another JSON type is
// refused.
TEST(ParseTncProtocol, ExactNamesOrAOneMemberObject) {
    struct Case {
        Json value;
        std::optional<TncProtocol> expected;
    };
    const std::vector<Case> cases = {
        {"KISS", TncProtocol::KISS},
        {"AGW", TncProtocol::AGW},
        {Json::parse(R"({"AGW":null})"), TncProtocol::AGW},
        {Json::parse(R"({"KISS":null})"), TncProtocol::KISS},
        {"kiss", std::nullopt},
        {"AGWPE", std::nullopt},
        {Json::parse(R"({"AGW":1})"), std::nullopt},
        {Json::parse(R"({"AGW":null,"KISS":null})"), std::nullopt},
        {Json::parse("1"), std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_tnc_protocol(c.value);
        // The result holds either the protocol or an error text. For refused values of all kinds
        // the text has to name both protocols; the full wording is checked once, below.
        if (c.expected) {
            ASSERT_TRUE(std::holds_alternative<TncProtocol>(parsed)) << c.value.dump();
            EXPECT_EQ(std::get<TncProtocol>(parsed), *c.expected);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.value.dump();
            const auto& text = std::get<std::string>(parsed);
            EXPECT_NE(text.find("KISS"), std::string::npos);
            EXPECT_NE(text.find("AGW"), std::string::npos);
        }
    }
    EXPECT_EQ(std::get<std::string>(parse_tnc_protocol("kiss")), "unknown variant `kiss`, expected `KISS` or `AGW`");
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

class DialReservation : public test::DataFolderTest {};

// A link as a finished dial leaves it, connected but not yet in any list; the tests list it
// themselves.
ConnectionRef dialled_link(std::string id, std::string host, std::uint16_t port) {
    auto c = new_connection(std::move(id), "", std::move(host), port, TncProtocol::KISS, std::nullopt, "QQ0AAA", 0,
                            nullptr, LinkParams{});
    c.connected = true;
    return make_connection_cell(std::move(c));
}

TEST_F(DialReservation, TheLatestConnectToATncIsTheOneListed) {
    AppState state;
    const auto old_link = dialled_link("a", "127.0.0.1", 8001);
    const auto elsewhere = dialled_link("b", "127.0.0.1", 8002);
    state.connections = {old_link, elsewhere};

    // Two connects to the same TNC overlap: the first reservation unlists
    // the old link, the second overtakes the first.
    const auto first = reserve_dial(state, "127.0.0.1", 8001);
    // The old link is torn down when the new dial is reserved, not when that dial succeeds, while
    // the link to port 8002 is left alone.
    EXPECT_FALSE(old_link->conn.connected);
    ASSERT_EQ(state.connections, std::vector<ConnectionRef>{elsewhere});
    const auto second = reserve_dial(state, "127.0.0.1", 8001);

    const auto first_link = dialled_link("a", "127.0.0.1", 8001);
    const auto second_link = dialled_link("a", "127.0.0.1", 8001);
    // Whichever dial ends first, only the newer connect adds its link.
    EXPECT_TRUE(list_dialled_link(state, second_link, second));
    // The first token was replaced by the second for the same host and port, so this link is
    // refused even though its dial succeeded.
    EXPECT_FALSE(list_dialled_link(state, first_link, first));
    EXPECT_EQ(state.connections, (std::vector<ConnectionRef>{elsewhere, second_link}));
    EXPECT_TRUE(state.dialling.empty());
}

TEST_F(DialReservation, AFailedDialReleasesOnlyItsOwnReservation) {
    AppState state;
    const auto first = reserve_dial(state, "127.0.0.1", 8001);
    const auto second = reserve_dial(state, "127.0.0.1", 8001);
    // An outdated token changes nothing: the second reservation stays in force and can still list
    // its link.
    release_dial(state, "127.0.0.1", 8001, first);  // the older dial failed
    const auto link = dialled_link("a", "127.0.0.1", 8001);
    EXPECT_TRUE(list_dialled_link(state, link, second));
    EXPECT_EQ(state.connections, std::vector<ConnectionRef>{link});

    const auto third = reserve_dial(state, "127.0.0.1", 8001);
    // This token is the current one, so releasing it removes the reservation. The link that the
    // reservation unlisted does not come back.
    release_dial(state, "127.0.0.1", 8001, third);
    EXPECT_TRUE(state.dialling.empty());
    EXPECT_TRUE(state.connections.empty()) << "the reservation replaced the listed link";
}

}  // namespace
}  // namespace vyr
