// How many connections each client address holds open, for the engine's
// per-address limit.
//
// An open-addressing table keyed by the address a client is counted under
// (ip_client_key: an IPv4 address, an IPv6 client's /64): a lookup is one hash
// and a short probe, and nothing is allocated for an accept unless the table
// has to grow. An address's slot exists while it holds a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/ip_address.h"

namespace bastivo {

struct AddressSlot {
  IpAddress address;  // as counted (ip_client_key)
  uint32_t open = 0;  // 0: the slot is free
  // The second of the last attack log line for a connection of this address
  // refused over the limit.
  int64_t refusal_logged = std::numeric_limits<int64_t>::min();
};

struct AddressCounts {
  std::vector<AddressSlot> slots;  // a power of two of them, at most half in use
  std::size_t used = 0;
};

// The slot of address (a counted one: ip_client_key), or null when it holds
// no connection now.
AddressSlot* address_slot(AddressCounts& counts, const IpAddress& address);

// Counts one more open connection of address. Returns false, counting
// nothing, when the table could not grow.
bool address_open(AddressCounts& counts, const IpAddress& address);

// Counts one connection of address fewer; the slot goes with the last one.
void address_close(AddressCounts& counts, const IpAddress& address);

}  // namespace bastivo
