// DoS protection: window counting, damping and the idle sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rules/dos_table.h"
#include "tests/support/ip_of.h"

namespace bastivo {
namespace {

constexpr char kUntouched[] = "untouched";
constexpr char kOverload[] = "DOS_PROTECT:IP_ACCESS_OVERLOAD";
constexpr char kDamped[] = "DOS_PROTECT:IP_UNDER_DAMP";
constexpr uint32_t kClient = 0x0A000001;  // 10.0.0.1

class DosTest : public ::testing::Test {
 protected:
  DosTable& table() { return *table_; }

  // One request; returns the verdict and leaves the reason (or kUntouched
  // when the check wrote none) in reason.
  int request(uint32_t address, int64_t now) { return request(IpAddress::v4(address), now); }
  int request(const IpAddress& address, int64_t now) {
    char written[260];
    std::strcpy(written, kUntouched);
    const int verdict = dos_count(table(), address, now, written, sizeof written);
    reason = written;
    return verdict;
  }

  const DosEntry* find(uint32_t address) { return find(IpAddress::v4(address)); }
  const DosEntry* find(const IpAddress& key) {
    for (const DosEntry& entry : list_entries<DosEntry>(table().buckets[dos_bucket(key)])) {
      if (entry.address == key) return &entry;
    }
    return nullptr;
  }

  // Some 64 KiB of bucket heads: on the heap, as the configuration keeps it.
  std::unique_ptr<DosTable> table_ = std::make_unique<DosTable>();
  std::string reason;
};

TEST(DosBucketTest, SwapsNibblesAndFolds) {
  const struct {
    uint32_t address;
    unsigned bucket;
  } cases[] = {{0x00000000, 0}, {0x12345678, 1920}, {0x7F000001, 2023}, {0xC0A80001, 1686}, {0xFFFFFFFF, 3840}};
  for (const auto& c : cases) EXPECT_EQ(dos_bucket(c.address), c.bucket) << std::hex << c.address;
}

struct Step {
  int64_t now;
  int verdict;
  const char* reason;
};

struct Scenario {
  const char* label;
  uint32_t max;
  int32_t damp;
  std::vector<Step> steps;
};

const Scenario kScenarios[] = {
    // The request that closes a window of three (c = 3) is refused.
    {"max2_three_in_a_second",
     2,
     0,
     {{100, 0, kUntouched}, {100, 0, kUntouched}, {100, 0, kUntouched}, {101, -1, kOverload}}},
    {"max2_two_in_a_second", 2, 0, {{100, 0, kUntouched}, {100, 0, kUntouched}, {101, 0, kUntouched}}},
    // A new table allows nothing beyond the first second of a client.
    {"max0_later_second", 0, 0, {{100, 0, kUntouched}, {100, 0, kUntouched}, {105, -1, kOverload}}},
    // The request that closes a window opens the next one uncounted.
    {"max1_window_restarts_at_closing_request",
     1,
     0,
     {{100, 0, kUntouched},
      {101, 0, kUntouched},
      {102, 0, kUntouched},
      {102, 0, kUntouched},
      {103, -1, kOverload}}},
    // Overload at 100 with damp 10: refused through 110, the request at 111
    // still refused and resets, the next opens a new window.
    {"damp10",
     1,
     10,
     {{99, 0, kUntouched},
      {99, 0, kUntouched},
      {99, 0, kUntouched},
      {100, -1, kOverload},
      {100, -1, kDamped},
      {105, -1, kDamped},
      {110, -1, kDamped},
      {111, -1, kDamped},
      {111, 0, kUntouched},
      {111, 0, kUntouched}}},
    // With max 0 the window after the damp period overloads at once.
    {"damp_end_with_max0", 0, 2, {{100, 0, kUntouched}, {101, -1, kOverload}, {104, -1, kDamped}, {104, -1, kOverload}}},
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.label; }

class DosScenarioTest : public DosTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(DosScenarioTest, Verdicts) {
  table().max = GetParam().max;
  table().damp = GetParam().damp;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(request(kClient, step.now), step.verdict) << "step " << index << " at " << step.now;
    EXPECT_EQ(reason, step.reason) << "step " << index << " at " << step.now;
    ++index;
  }
  EXPECT_EQ(table().entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Windows, DosScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DosTest, AddressesSharingABucketCountSeparately) {
  uint32_t other = kClient + 1;
  while (dos_bucket(other) != dos_bucket(kClient)) ++other;
  table().max = 1;

  EXPECT_EQ(request(kClient, 100), 0);
  EXPECT_EQ(request(kClient, 100), 0);
  EXPECT_EQ(request(other, 100), 0);
  EXPECT_EQ(list_length(table().buckets[dos_bucket(kClient)]), 2u);
  EXPECT_EQ(table().entries, 2u);

  EXPECT_EQ(request(kClient, 101), -1);
  EXPECT_EQ(reason, kOverload);
  EXPECT_EQ(request(other, 101), 0);
}

TEST_F(DosTest, ReasonIsCutToTheBufferItIsGiven) {
  request(kClient, 100);
  char small[12];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(dos_count(table(), IpAddress::v4(kClient), 101, small, sizeof small), -1);
  EXPECT_STREQ(small, "DOS_PROTECT");
}

TEST_F(DosTest, SweepDropsEntriesOlderThanTimeout) {
  table().timeout = 60;
  const uint32_t old_client = kClient, boundary_client = kClient + 1;
  request(old_client, 100);
  request(boundary_client, 101);
  ASSERT_EQ(table().entries, 2u);

  dos_sweep(table(), 161);
  EXPECT_EQ(find(old_client), nullptr);       // 61 seconds back
  EXPECT_NE(find(boundary_client), nullptr);  // exactly 60 seconds back
  EXPECT_EQ(table().entries, 1u);

  // The dropped client starts afresh; the kept one closes its window and,
  // with max 0, is refused.
  EXPECT_EQ(request(old_client, 161), 0);
  EXPECT_EQ(request(boundary_client, 161), -1);
  EXPECT_EQ(reason, kOverload);
}

TEST_F(DosTest, SweepEndsADampPeriodEarly) {
  table().damp = 100;
  table().timeout = 5;
  request(kClient, 100);
  ASSERT_EQ(request(kClient, 101), -1);  // overload, damped from 101
  ASSERT_EQ(request(kClient, 103), -1);
  dos_sweep(table(), 107);
  EXPECT_EQ(table().entries, 0u);
  EXPECT_EQ(request(kClient, 107), 0);
}

TEST_F(DosTest, SweepWithinOneSecondAndOnAnEmptyTable) {
  dos_sweep(table(), 100);  // a new table: nothing to do
  EXPECT_EQ(table().entries, 0u);

  table().timeout = 10;
  request(kClient, 100);
  dos_sweep(table(), 105);
  request(kClient + 1, 105);
  dos_sweep(table(), 105);  // same second: nothing has aged
  EXPECT_EQ(table().entries, 2u);
  dos_sweep(table(), 111);
  EXPECT_EQ(find(kClient), nullptr);
  EXPECT_NE(find(kClient + 1), nullptr);
  EXPECT_EQ(table().entries, 1u);

  // A negative timeout drops even entries of age 0, so every sweep walks.
  table().timeout = -1;
  dos_sweep(table(), 111);
  EXPECT_EQ(table().entries, 0u);
  request(kClient, 111);
  dos_sweep(table(), 111);
  EXPECT_EQ(table().entries, 0u);
}

using test::ip_of;

// Any host of an IPv6 /64 may take a fresh address for every request: the
// addresses of one /64 are one client, counted, damped and swept as one,
// while the next /64 and the IPv4 clients keep their own counts.
TEST_F(DosTest, IPv6ClientsAreCountedByTheir64) {
  table().max = 2;
  table().damp = 10;
  table().timeout = 60;
  EXPECT_EQ(request(ip_of("2001:db8:1:2::1"), 100), 0);
  EXPECT_EQ(request(ip_of("2001:db8:1:2::2"), 100), 0);
  EXPECT_EQ(request(ip_of("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), 100), 0);
  EXPECT_EQ(request(ip_of("2001:db8:1:3::1"), 100), 0);
  EXPECT_EQ(request(kClient, 100), 0);
  EXPECT_EQ(table().entries, 3u);
  ASSERT_NE(find(ip_of("2001:db8:1:2::")), nullptr);
  EXPECT_EQ(find(ip_of("2001:db8:1:2::1")), nullptr);  // kept under the /64, not the host

  // The window of the first /64 held three requests: the one that closes it
  // is refused, from yet another of its addresses, and its neighbours damp.
  EXPECT_EQ(request(ip_of("2001:db8:1:2::99"), 101), -1);
  EXPECT_EQ(reason, kOverload);
  EXPECT_EQ(request(ip_of("2001:db8:1:2::1"), 102), -1);
  EXPECT_EQ(reason, kDamped);
  EXPECT_EQ(request(ip_of("2001:db8:1:3::1"), 102), 0);
  EXPECT_EQ(request(kClient, 102), 0);

  dos_sweep(table(), 162);
  EXPECT_EQ(find(ip_of("2001:db8:1:2::")), nullptr);
  EXPECT_NE(find(ip_of("2001:db8:1:3::")), nullptr);
}

TEST_F(DosTest, ManyClientsAreCountedAndSweptAway) {
  table().timeout = 1;
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(request(0x0A000000 + i, 100), 0);
  EXPECT_EQ(table().entries, 10000u);
  dos_sweep(table(), 101);
  EXPECT_EQ(table().entries, 10000u);
  dos_sweep(table(), 102);
  EXPECT_EQ(table().entries, 0u);
  for (const ListLink& bucket : table().buckets) ASSERT_TRUE(list_empty(bucket));
}

}  // namespace
}  // namespace bastivo
