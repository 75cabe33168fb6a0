/*
 * Checks that a byte budget grants a request only while it fits.
 */
#include "web/body_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyr {
namespace {

TEST(BodyBudgetTest, GrantsUpToTheBudgetAndTakesBytesBackWhenDropped) {
    auto budget = std::make_shared<BodyBudget>(10);
    auto six = budget->take(6);
    ASSERT_TRUE(six);
    EXPECT_FALSE(budget->take(5));  // one byte too many
    // The refused 5 must not have been counted, or these 4 would not fit beside the 6.
    auto four = budget->take(4);
    ASSERT_TRUE(four);
    EXPECT_FALSE(budget->take(1));
    EXPECT_EQ(budget->in_use(), 10u);
    six.reset();
    EXPECT_EQ(budget->in_use(), 4u);
    // This grant is not kept, so its bytes return at once.
    EXPECT_TRUE(budget->take(6));
    EXPECT_FALSE(budget->take(11));
}

}  // namespace
}  // namespace vyr
