// The budget of held bodies: the whole engine's bytes, of which one address
// holds at most a quarter beside its first body.
#include "engine/body_budget.h"

#include <gtest/gtest.h>

namespace bastivo {
namespace {

// Clients by their last IPv4 byte.
IpAddress client(uint32_t n) { return IpAddress::v4(0x0A000000 + n); }

constexpr int64_t kBudget = 4000;

// Each case starts from an empty budget and gives back all it took.
class BodyBudgetTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(body_budget_in_use(), 0); }
};

TEST_F(BodyBudgetTest, AnAddressHoldsAQuarterBesideItsFirstBody) {
  // A first body may cost more than the share: it must be able to pass.
  ASSERT_TRUE(body_budget_take(client(1), 1500, kBudget));
  // A second one of the same address waits; another address's goes on.
  EXPECT_FALSE(body_budget_take(client(1), 10, kBudget));
  ASSERT_TRUE(body_budget_take(client(2), 600, kBudget));
  ASSERT_TRUE(body_budget_take(client(2), 400, kBudget));  // exactly the quarter
  EXPECT_FALSE(body_budget_take(client(2), 1, kBudget));
  EXPECT_EQ(body_budget_in_use(), 2500);
  // Once the first body of address 1 is given back, the next one fits.
  body_budget_give(client(1), 1500);
  EXPECT_TRUE(body_budget_take(client(1), 1000, kBudget));
  body_budget_give(client(1), 1000);
  body_budget_give(client(2), 600);
  body_budget_give(client(2), 400);
}

TEST_F(BodyBudgetTest, TheWholeBudgetIsNeverPassed) {
  for (uint32_t address = 1; address <= 4; ++address) ASSERT_TRUE(body_budget_take(client(address), 1000, kBudget));
  // Full: even an address that holds nothing waits.
  EXPECT_FALSE(body_budget_take(client(5), 1, kBudget));
  EXPECT_EQ(body_budget_in_use(), kBudget);
  body_budget_give(client(3), 1000);
  EXPECT_TRUE(body_budget_take(client(5), 1000, kBudget));
  for (const uint32_t address : {1u, 2u, 4u, 5u}) body_budget_give(client(address), 1000);
}

// An IPv6 client may take a new address for every request within its /64:
// the addresses of one /64 share one share.
TEST_F(BodyBudgetTest, TheAddressesOfOneIpv6NetworkShareOneShare) {
  IpAddress first, second, other;
  ASSERT_TRUE(parse_ip("2001:db8:1:2::10", first));
  ASSERT_TRUE(parse_ip("2001:db8:1:2:ffff::99", second));
  ASSERT_TRUE(parse_ip("2001:db8:1:3::10", other));
  ASSERT_TRUE(body_budget_take(first, 800, kBudget));
  EXPECT_FALSE(body_budget_take(second, 800, kBudget));
  ASSERT_TRUE(body_budget_take(other, 800, kBudget));
  body_budget_give(second, 800);  // the network's, whichever address gives it
  body_budget_give(other, 800);
}

}  // namespace
}  // namespace bastivo
