// The budget of held bodies: the whole engine's bytes, of which one address
// holds at most a quarter beside its first body.
#include "engine/body_budget.h"

#include <gtest/gtest.h>

namespace bastivo {
namespace {

constexpr int64_t kBudget = 4000;

// Each case starts from an empty budget and gives back all it took.
class BodyBudgetTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(body_budget_in_use(), 0); }
};

TEST_F(BodyBudgetTest, AnAddressHoldsAQuarterBesideItsFirstBody) {
  // A first body may cost more than the share: it must be able to pass.
  ASSERT_TRUE(body_budget_take(1, 1500, kBudget));
  // A second one of the same address waits; another address's goes on.
  EXPECT_FALSE(body_budget_take(1, 10, kBudget));
  ASSERT_TRUE(body_budget_take(2, 600, kBudget));
  ASSERT_TRUE(body_budget_take(2, 400, kBudget));  // exactly the quarter
  EXPECT_FALSE(body_budget_take(2, 1, kBudget));
  EXPECT_EQ(body_budget_in_use(), 2500);
  // Once the first body of address 1 is given back, the next one fits.
  body_budget_give(1, 1500);
  EXPECT_TRUE(body_budget_take(1, 1000, kBudget));
  body_budget_give(1, 1000);
  body_budget_give(2, 600);
  body_budget_give(2, 400);
}

TEST_F(BodyBudgetTest, TheWholeBudgetIsNeverPassed) {
  for (uint32_t address = 1; address <= 4; ++address) ASSERT_TRUE(body_budget_take(address, 1000, kBudget));
  // Full: even an address that holds nothing waits.
  EXPECT_FALSE(body_budget_take(5, 1, kBudget));
  EXPECT_EQ(body_budget_in_use(), kBudget);
  body_budget_give(3, 1000);
  EXPECT_TRUE(body_budget_take(5, 1000, kBudget));
  for (const uint32_t address : {1u, 2u, 4u, 5u}) body_budget_give(address, 1000);
}

}  // namespace
}  // namespace bastivo
