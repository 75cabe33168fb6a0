#include "web/client_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/taking_client.h"

namespace vyr {
namespace {

using State = ClientActivity::State;

// Clients holding bytes in a budget, each taking what it is sent or not,
// and which of them were made to give way, by the order they came in.
class Clients {
public:
    explicit Clients(std::shared_ptr<ClientBudget> budget) : budget_(std::move(budget)) {}

    void add(std::size_t own, State state, std::size_t shared = 0) {
        auto activity = std::make_shared<ClientActivity>();
        if (state == State::Taking) test::keep_taking(*activity);
        if (state == State::Starting) activity->moved();
        if (state == State::Unproven) activity->moved(ClientActivity::Clock::now() - std::chrono::seconds(1));
        const int index = static_cast<int>(holders_.size());
        auto holder = budget_->holder([this, index] { gave_way_.push_back(index); }, activity);
        holder->reserve_anyway(own);
        holder->hold_shared(shared);
        activities_.push_back(activity);
        holders_.push_back(holder);
    }
    // The client is gone, and its bytes with it.
    void leave(int index) { holders_[static_cast<std::size_t>(index)].reset(); }
    // Those taking move again, so that a slow machine does not make them idle.
    void keep_taking(const std::vector<State>& states) {
        for (std::size_t i = 0; i < states.size(); ++i)
            if (states[i] == State::Taking) test::keep_taking(*activities_[i]);
    }
    const std::vector<int>& gave_way() const { return gave_way_; }

private:
    std::shared_ptr<ClientBudget> budget_;
    std::vector<std::shared_ptr<ClientActivity>> activities_;
    std::vector<ClientBudget::HolderPtr> holders_;
    std::vector<int> gave_way_;
};

struct Other {
    std::size_t bytes;
    State state;
};

constexpr auto still = State::Still;
constexpr auto starting = State::Starting;
constexpr auto unproven = State::Unproven;
constexpr auto taking = State::Taking;

// A new client asks for bytes in a budget of 100 that others already hold.
TEST(ClientBudgetTest, ClientsThatTakeNothingMakeRoomTheLargestFirstAndReadersNever) {
    struct Case {
        const char* what;
        std::vector<Other> others;
        std::size_t asked;
        bool anyway;  // an answer already made
        bool granted;
        std::vector<int> gave_way;
    };
    const Case cases[] = {
        {"room left", {{50, still}}, 40, false, true, {}},
        {"the budget exactly", {{60, still}}, 40, false, true, {}},
        {"the largest still client makes room", {{30, still}, {70, still}}, 40, false, true, {1}},
        {"still clients largest first until there is room", {{25, still}, {35, still}, {40, still}}, 60, false, true,
         {2, 1}},
        {"a client taking what it is sent never gives way", {{70, taking}, {30, still}}, 30, false, true, {1}},
        {"one only starting to move gives way after the still ones", {{70, starting}, {20, still}}, 40, false, true,
         {1, 0}},
        // What a budget over its bound needs is room.
        {"so does one that has shown no pace yet, the largest first with those starting",
         {{30, starting}, {60, unproven}, {10, still}}, 40, false, true, {2, 1}},
        {"too little to make room: refused, and nobody is sent away", {{80, taking}, {10, still}}, 40, false, false,
         {}},
        {"every client taking: refused", {{60, taking}, {40, taking}}, 1, false, false, {}},
        {"an answer already made is kept; the still go", {{80, taking}, {10, still}}, 40, true, true, {1}},
        {"an answer already made is kept when nobody can go", {{100, taking}}, 40, true, true, {}},
    };
    for (const auto& c : cases) {
        auto budget = std::make_shared<ClientBudget>(100, nullptr);
        Clients clients(budget);
        std::vector<State> states;
        for (const auto& other : c.others) {
            clients.add(other.bytes, other.state);
            states.push_back(other.state);
        }
        auto asking = budget->holder({}, std::make_shared<ClientActivity>());
        clients.keep_taking(states);
        bool granted = true;
        if (c.anyway)
            asking->reserve_anyway(c.asked);
        else
            granted = asking->reserve(c.asked);
        EXPECT_EQ(granted, c.granted) << c.what;
        EXPECT_EQ(clients.gave_way(), c.gave_way) << c.what;
    }
}

TEST(ClientBudgetTest, FewerBytesAreAlwaysGrantedAndAClientGoneTakesItsBytesWithIt) {
    auto budget = std::make_shared<ClientBudget>(100, nullptr);
    auto activity = std::make_shared<ClientActivity>();
    test::keep_taking(*activity);
    auto reader = budget->holder({}, activity);
    EXPECT_TRUE(reader->reserve(95));
    EXPECT_FALSE(reader->reserve(101)) << "nobody can make room: they are its own bytes";
    EXPECT_TRUE(reader->reserve(20));
    EXPECT_EQ(budget->in_use(), 20u);
    reader.reset();
    EXPECT_EQ(budget->in_use(), 0u);
}

// Texts that many clients share are counted once, by their owner; each
// client's shared bytes rank it. Clients told to give way count as gone
// until they are, so they are not sent away twice nor others in their stead.
TEST(ClientBudgetTest, SharedTextsOverTheBudgetSendAwayTheLargestIdleHolders) {
    std::size_t shared_cost = 0;
    auto budget = std::make_shared<ClientBudget>(100, [&shared_cost] { return shared_cost; });
    Clients clients(budget);
    const std::vector<State> states{still, still, taking, still};
    clients.add(0, still, 30);
    clients.add(0, still, 120);
    clients.add(0, taking, 500);  // a browser reading a large snapshot
    clients.add(10, still, 0);

    shared_cost = 90;
    EXPECT_FALSE(budget->over());
    budget->settle();
    EXPECT_TRUE(clients.gave_way().empty());

    shared_cost = 130;  // with the own 10: 40 over
    clients.keep_taking(states);
    EXPECT_TRUE(budget->over());
    budget->settle();
    EXPECT_EQ(clients.gave_way(), std::vector<int>{1});
    EXPECT_FALSE(budget->over()) << "the one leaving counts as gone";
    budget->settle();
    EXPECT_EQ(clients.gave_way(), std::vector<int>{1});

    // Gone, and others still hold the texts it held: 40 over again. Every
    // client that takes nothing gives way; the reader stays.
    clients.leave(1);
    clients.keep_taking(states);
    EXPECT_TRUE(budget->over());
    budget->settle();
    EXPECT_EQ(clients.gave_way(), (std::vector<int>{1, 0, 3}));
}

// Freed memory goes back to the system once a burst's bytes have come
// back, not after every small answer.
TEST(ClientBudgetTest, ABurstThatComesBackIsHandedBackOnce) {
    constexpr std::size_t mib = 1024 * 1024;
    auto budget = std::make_shared<ClientBudget>(64 * mib, nullptr);
    int given_back = 0;
    budget->on_given_back([&given_back] { ++given_back; });

    auto small = budget->holder({}, nullptr);
    for (int i = 0; i < 10; ++i) {
        small->reserve(mib);
        small->reserve(0);
    }
    EXPECT_EQ(given_back, 0);

    std::vector<ClientBudget::HolderPtr> burst;
    for (int i = 0; i < 40; ++i) {
        burst.push_back(budget->holder({}, nullptr));
        burst.back()->reserve(mib);
    }
    EXPECT_EQ(given_back, 0);
    burst.resize(30);  // 10 MiB back: not yet
    EXPECT_EQ(given_back, 0);
    burst.resize(20);  // 16 MiB back at 24
    EXPECT_EQ(given_back, 1);
    burst.clear();  // 16 more back at 8, and at 1 the budget is idle again
    EXPECT_EQ(given_back, 3);
}

}  // namespace
}  // namespace vyr
