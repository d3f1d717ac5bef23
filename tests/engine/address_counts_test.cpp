#include "engine/address_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace bastivo {
namespace {

// An IPv4 address, or for the numbers from 0xF0000000 on (240/4, which no
// client has) the /64 of an IPv6 client: both families in one table.
IpAddress key(uint32_t n) {
  if (n < 0xF0000000u) return IpAddress::v4(n);
  IpAddress network;
  network.bytes[0] = 0x20;
  network.bytes[1] = 0x01;
  for (int i = 0; i < 4; ++i) network.bytes[4 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return network;
}

// The open count of every address the reference holds, and no slot for any
// other, as the table answers.
void expect_same(AddressCounts& counts, const std::map<uint32_t, uint32_t>& reference,
                 const std::vector<uint32_t>& addresses) {
  std::size_t in_use = 0;
  for (const AddressSlot& slot : counts.slots) in_use += slot.open != 0;
  ASSERT_EQ(in_use, reference.size());
  ASSERT_EQ(counts.used, reference.size());
  for (uint32_t address : addresses) {
    const auto at = reference.find(address);
    const AddressSlot* slot = address_slot(counts, key(address));
    if (at == reference.end()) {
      ASSERT_EQ(slot, nullptr) << address;
    } else {
      ASSERT_NE(slot, nullptr) << address;
      ASSERT_EQ(slot->open, at->second) << address;
    }
  }
}

TEST(AddressCounts, CountsOpenAndCloseOfOneAddress) {
  AddressCounts counts;
  EXPECT_EQ(address_slot(counts, key(0x7f000001)), nullptr);
  address_close(counts, key(0x7f000001));  // nothing to close: nothing happens
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(address_open(counts, key(0x7f000001)));
  ASSERT_NE(address_slot(counts, key(0x7f000001)), nullptr);
  EXPECT_EQ(address_slot(counts, key(0x7f000001))->open, 3u);
  EXPECT_EQ(address_slot(counts, key(0x7f000002)), nullptr);
  address_slot(counts, key(0x7f000001))->refusal_logged = 42;
  address_close(counts, key(0x7f000001));
  address_close(counts, key(0x7f000001));
  EXPECT_EQ(address_slot(counts, key(0x7f000001))->open, 1u);
  EXPECT_EQ(address_slot(counts, key(0x7f000001))->refusal_logged, 42);
  address_close(counts, key(0x7f000001));
  EXPECT_EQ(address_slot(counts, key(0x7f000001)), nullptr);
  // A new slot for the address starts afresh.
  ASSERT_TRUE(address_open(counts, key(0x7f000001)));
  EXPECT_NE(address_slot(counts, key(0x7f000001))->refusal_logged, 42);
}

// Opens and closes in a random order over neighbouring addresses (which
// share probe runs), through growth and shrinking, against a plain map:
// after every step each address has its count and no other has a slot.
TEST(AddressCounts, AgreesWithAMapThroughGrowthAndRemovals) {
  std::vector<uint32_t> addresses;
  for (uint32_t i = 0; i < 600; ++i) addresses.push_back(0x0a000000 + i);   // 10.0.0.0/22 and more
  for (uint32_t i = 0; i < 200; ++i) addresses.push_back(0xc0a80000 + i * 256);  // one per /24
  for (uint32_t i = 0; i < 300; ++i) addresses.push_back(0xF0000000 + i);  // neighbouring IPv6 /64s
  std::mt19937 random(20);
  AddressCounts counts;
  std::map<uint32_t, uint32_t> reference;
  for (int round = 0; round < 3; ++round) {
    // Fill: opens far more often than closes.
    for (int step = 0; step < 4000; ++step) {
      const uint32_t address = addresses[random() % addresses.size()];
      if (random() % 4 != 0) {
        ASSERT_TRUE(address_open(counts, key(address)));
        ++reference[address];
      } else if (reference.count(address)) {
        address_close(counts, key(address));
        if (--reference[address] == 0) reference.erase(address);
      }
      if (step % 97 == 0) expect_same(counts, reference, addresses);
    }
    expect_same(counts, reference, addresses);
    const std::size_t grown = counts.slots.size();
    EXPECT_GE(grown, 2 * reference.size());
    // Drain all but a few, in random order.
    while (reference.size() > 5) {
      auto at = reference.begin();
      std::advance(at, static_cast<long>(random() % reference.size()));
      address_close(counts, key(at->first));
      if (--at->second == 0) reference.erase(at);
      if (reference.size() % 13 == 0) expect_same(counts, reference, addresses);
    }
    expect_same(counts, reference, addresses);
    EXPECT_LT(counts.slots.size(), grown) << "the table did not give its room back";
  }
}

}  // namespace
}  // namespace bastivo
