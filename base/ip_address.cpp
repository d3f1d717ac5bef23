/*
 * Converts addresses between text, socket structures and the 16 bytes that IpAddress holds, and
 * derives the keys clients are counted and hashed by. IPv4 input ends up behind the v4-mapped
 * prefix, and is_v4 tests just that prefix, so the writers choose the family from the bytes alone.
 * The functions keep no state between calls.
 */
#include "base/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace bastivo {

namespace {

// ::ffff:0:0/96, the prefix of the v4-mapped addresses.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Reads four bytes as a big-endian number whatever the machine's byte order; at must be at most
// 12.
uint32_t word_at(const IpAddress& address, std::size_t at) {
  const auto& b = address.bytes;
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

bool IpAddress::is_v4() const { return std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0; }

uint32_t IpAddress::v4_value() const { return is_v4() ? word_at(*this, 12) : 0; }

bool parse_ip(std::string_view text, IpAddress& address) {
  const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = text.substr(1, text.size() - 2);
  // The longest IPv6 text is 45 characters; anything longer is no address.
  char copy[kIpTextSize];
  if (text.empty() || text.size() >= sizeof copy) return false;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  if (text.find(':') != std::string_view::npos) {
    // Read into a local first, so that a failed parse leaves address as it was.
    in6_addr v6;
    if (inet_pton(AF_INET6, copy, &v6) != 1) return false;
    std::memcpy(address.bytes.data(), &v6, sizeof v6);
    return true;
  }
  in_addr v4;
  if (bracketed || inet_pton(AF_INET, copy, &v4) != 1) return false;
  address = IpAddress::v4(ntohl(v4.s_addr));
  return true;
}

std::size_t format_ip(const IpAddress& address, char (&out)[kIpTextSize]) {
  if (address.is_v4()) {
    const uint32_t v = address.v4_value();
    return static_cast<std::size_t>(
        std::snprintf(out, sizeof out, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>((address.bytes[2 * i] << 8) | address.bytes[2 * i + 1]);
  // RFC 5952 4.2: the longest run of zero groups, the first of equal ones,
  // and never a single group.
  int best = -1, best_length = 1;
  // Each pass handles one group or a whole run of zeros. For 2001:db8::1 the groups are 2001, db8,
  // five zeros and 1, so best becomes 2 and best_length 5.
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end;
  }
  std::size_t length = 0;
  for (int i = 0; i < 8; ++i) {
    // The group before has already written its colon, so one more makes the "::"; at the start
    // there is none, so two are written. The step of best_length - 1 leaves the last one to the
    // loop's ++i.
    if (i == best) {
      out[length++] = ':';
      if (i == 0) out[length++] = ':';
      i += best_length - 1;
      continue;
    }
    length += static_cast<std::size_t>(std::snprintf(out + length, sizeof out - length, "%x", groups[i]));
    if (i < 7) out[length++] = ':';
  }
  out[length] = '\0';
  return length;
}

std::string ip_text(const IpAddress& address) {
  char text[kIpTextSize];
  const std::size_t length = format_ip(address, text);
  return std::string(text, length);
}

IpAddress ip_from_sockaddr(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    ip = IpAddress::v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  } else if (address->sa_family == AF_INET6) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, ip.bytes.size());
  }
  return ip;
}

uint16_t port_from_sockaddr(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

socklen_t ip_to_sockaddr(const IpAddress& address, uint16_t port, sockaddr_storage& out) {
  // Clears the fields not set below, such as the IPv6 flow label and scope.
  std::memset(&out, 0, sizeof out);
  if (address.is_v4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(address.v4_value());
    return sizeof *v4;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  std::memcpy(&v6->sin6_addr, address.bytes.data(), address.bytes.size());
  return sizeof *v6;
}

IpAddress ip_client_key(const IpAddress& address) {
  // IPv4 must leave first: its four bytes lie in the half cleared below, and every IPv4 client
  // would become ::.
  if (address.is_v4()) return address;
  IpAddress network = address;
  std::memset(network.bytes.data() + 8, 0, 8);
  return network;
}

uint32_t ip_fold(const IpAddress& address) {
  if (address.is_v4()) return address.v4_value();
  return word_at(address, 0) ^ word_at(address, 4) ^ word_at(address, 8) ^ word_at(address, 12);
}

std::size_t IpAddressHash::operator()(const IpAddress& address) const {
  // These are the 16 bytes that operator== compares, so equal addresses hash alike.
  uint64_t high = 0, low = 0;
  std::memcpy(&high, address.bytes.data(), 8);
  std::memcpy(&low, address.bytes.data() + 8, 8);
  // splitmix64's finaliser over both halves: neighbouring addresses spread.
  uint64_t h = high * 0x9E3779B97F4A7C15u ^ low;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace bastivo
