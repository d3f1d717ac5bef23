#include "engine/address_counts.h"

#include <new>

namespace bastivo {

namespace {

constexpr std::size_t kFewestSlots = 64;

// Fibonacci hashing, the product's top bits: consecutive addresses (a
// client's neighbours in its network) spread over the whole table.
std::size_t home(const AddressCounts& counts, const IpAddress& address) {
  const int bits = __builtin_ctzll(counts.slots.size());
  return static_cast<std::size_t>(static_cast<uint32_t>(ip_fold(address) * 2654435769u) >> (32 - bits));
}

// Linear probing: the slot of address, or the free slot where it would go.
std::size_t probe(const AddressCounts& counts, const IpAddress& address) {
  const std::size_t mask = counts.slots.size() - 1;
  std::size_t at = home(counts, address);
  while (counts.slots[at].open != 0 && counts.slots[at].address != address) at = (at + 1) & mask;
  return at;
}

// Moves every slot in use into a table of size slots. Returns false, with
// the table as it was, when there is no memory for it.
bool resize(AddressCounts& counts, std::size_t size) {
  std::vector<AddressSlot> old;
  try {
    std::vector<AddressSlot> fresh(size);
    old.swap(counts.slots);
    counts.slots.swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const AddressSlot& slot : old) {
    if (slot.open != 0) counts.slots[probe(counts, slot.address)] = slot;
  }
  return true;
}

}  // namespace

AddressSlot* address_slot(AddressCounts& counts, const IpAddress& address) {
  if (counts.used == 0) return nullptr;
  AddressSlot& slot = counts.slots[probe(counts, address)];
  return slot.open != 0 ? &slot : nullptr;
}

bool address_open(AddressCounts& counts, const IpAddress& address) {
  if (counts.slots.empty() && !resize(counts, kFewestSlots)) return false;
  std::size_t at = probe(counts, address);
  if (counts.slots[at].open != 0) {
    ++counts.slots[at].open;
    return true;
  }
  if (2 * (counts.used + 1) > counts.slots.size()) {
    if (!resize(counts, 2 * counts.slots.size())) return false;
    at = probe(counts, address);
  }
  counts.slots[at] = AddressSlot{address, 1};
  ++counts.used;
  return true;
}

void address_close(AddressCounts& counts, const IpAddress& address) {
  if (counts.used == 0) return;
  const std::size_t mask = counts.slots.size() - 1;
  std::size_t hole = probe(counts, address);
  if (counts.slots[hole].open == 0) return;
  if (--counts.slots[hole].open != 0) return;
  --counts.used;
  // Backward shift: every later slot of the run that may sit in the hole
  // moves into it, so that no probe meets a gap before its own address.
  for (std::size_t at = (hole + 1) & mask; counts.slots[at].open != 0; at = (at + 1) & mask) {
    const std::size_t wanted = home(counts, counts.slots[at].address);
    // Whether wanted lies cyclically outside (hole, at]: then the slot's
    // probe passes the hole, and it may move there.
    const bool passes_hole = hole <= at ? (wanted <= hole || wanted > at) : (wanted <= hole && wanted > at);
    if (!passes_hole) continue;
    counts.slots[hole] = counts.slots[at];
    hole = at;
  }
  counts.slots[hole] = AddressSlot{};
  // After a flood from many addresses the table gives its room back.
  if (counts.slots.size() > kFewestSlots && 8 * counts.used < counts.slots.size()) {
    resize(counts, counts.slots.size() / 2);
  }
}

}  // namespace bastivo
