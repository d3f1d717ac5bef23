// Addresses of either family, as the engine, the checks, the logs and the
// configuration hold a client's or a server's address.
//
// An IPv4 address is held in IPv6's v4-mapped form (::ffff:a.b.c.d): a
// client that reaches a dual-stack socket over IPv4 and the same client on
// an IPv4 socket are then one address, compared, counted and written as
// plain IPv4 ("10.0.0.5", never "::ffff:10.0.0.5").
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bastivo {

struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // network order; all zero is IPv6's ::

  // a.b.c.d given as a·2^24 + b·2^16 + c·2^8 + d.
  static constexpr IpAddress v4(uint32_t host_order) {
    IpAddress address;
    address.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, static_cast<uint8_t>(host_order >> 24),
                     static_cast<uint8_t>(host_order >> 16), static_cast<uint8_t>(host_order >> 8),
                     static_cast<uint8_t>(host_order)};
    return address;
  }

  bool is_v4() const;
  // The IPv4 address in host order; 0 for an IPv6 address.
  uint32_t v4_value() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Room for the longest text format_ip writes, with its NUL (an IPv6 address
// in full with an IPv4 tail, INET6_ADDRSTRLEN).
constexpr std::size_t kIpTextSize = 46;

// Reads an IPv4 address in dotted decimal (exactly four numbers 0 to 255,
// no leading zeros) or an IPv6 address in any of its text forms (RFC 4291,
// with an IPv4 tail allowed), the latter also within brackets ("[::1]").
// No zone ("%eth0"), no prefix length, no blanks. Stores the address and
// returns true when text is one; leaves address alone otherwise.
bool parse_ip(std::string_view text, IpAddress& address);

// The address as text into out, NUL-terminated: dotted decimal for IPv4,
// the RFC 5952 form for IPv6 (lower-case hexadecimal without leading
// zeros, the first longest run of two or more zero groups as "::").
// Returns the text's length.
std::size_t format_ip(const IpAddress& address, char (&out)[kIpTextSize]);
std::string ip_text(const IpAddress& address);

// The address of a socket address of family AF_INET or AF_INET6 (a
// v4-mapped one is the IPv4 address); :: for any other family.
IpAddress ip_from_sockaddr(const sockaddr* address);
// The port of the same, in host order; 0 for any other family.
uint16_t port_from_sockaddr(const sockaddr* address);

// The socket address of address and port (host order): sockaddr_in for an
// IPv4 address, sockaddr_in6 otherwise. Returns its length.
socklen_t ip_to_sockaddr(const IpAddress& address, uint16_t port, sockaddr_storage& out);

// The address a client is counted under where one client must not pass for
// many (DoS protection, the limit of connections per address, the password
// checks in flight): an IPv4 address itself; for an IPv6 address its /64,
// the network one subscriber is given, in which every host may take a new
// address for each request at will.
IpAddress ip_client_key(const IpAddress& address);

// 32 bits of the address for hashing: an IPv4 address's own value, so that
// tables keyed by it place IPv4 clients as they always did; for IPv6 its
// four 32-bit words folded together.
uint32_t ip_fold(const IpAddress& address);

// For unordered containers keyed by address.
struct IpAddressHash {
  std::size_t operator()(const IpAddress& address) const;
};

}  // namespace bastivo
