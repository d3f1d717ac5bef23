// A network of addresses, as the configuration names the balancers and
// proxies it trusts: one address, or an address with a prefix length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ip_address.h"

namespace bastivo {

struct IpNetwork {
  IpAddress address;  // with every bit past the prefix cleared
  // Bits of address that a member shares, counted over the 128-bit form an
  // IpAddress holds: an IPv4 network a.b.c.d/n is 96 + n.
  uint8_t prefix = 128;

  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

// Reads "address" (one address, as parse_ip reads it) or "address/length",
// the length a decimal from 0 to 32 for IPv4 and 0 to 128 for IPv6, no
// leading zeros. Bits set past the prefix are cleared: 10.1.2.3/8 is
// 10.0.0.0/8. Stores the network and returns true when text is one; leaves
// network alone otherwise.
bool parse_ip_network(std::string_view text, IpNetwork& network);

// Whether address lies in network.
bool network_contains(const IpNetwork& network, const IpAddress& address);

// The network as parse_ip_network reads it back: the address alone for a
// single one, otherwise the address, '/' and the length in its family.
std::string network_text(const IpNetwork& network);

}  // namespace bastivo
