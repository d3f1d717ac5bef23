// How many connections each client address holds open, for the engine's
// per-address limit.
//
// An open-addressing table keyed by the IPv4 address: a lookup is one hash
// and a short probe, and nothing is allocated for an accept unless the table
// has to grow. An address's slot exists while it holds a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace bastivo {

struct AddressSlot {
  uint32_t address = 0;
  uint32_t open = 0;  // 0: the slot is free
  // The second of the last attack log line for a connection of this address
  // refused over the limit.
  int64_t refusal_logged = std::numeric_limits<int64_t>::min();
};

struct AddressCounts {
  std::vector<AddressSlot> slots;  // a power of two of them, at most half in use
  std::size_t used = 0;
};

// The slot of address, or null when it holds no connection now.
AddressSlot* address_slot(AddressCounts& counts, uint32_t address);

// Counts one more open connection of address. Returns false, counting
// nothing, when the table could not grow.
bool address_open(AddressCounts& counts, uint32_t address);

// Counts one connection of address fewer; the slot goes with the last one.
void address_close(AddressCounts& counts, uint32_t address);

}  // namespace bastivo
