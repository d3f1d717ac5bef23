/*
 * Reads, tests and writes networks whose prefix is counted over the 128-bit form, so one masking
 * routine serves both families. parse_ip_network stores the address already masked, and
 * network_contains relies on that: it masks just the candidate and compares. A network with stray
 * bits past its prefix would contain nothing.
 */
#include "base/ip_network.h"

namespace bastivo {

namespace {

// The prefix's length in its own family.
unsigned family_length(const IpNetwork& network) {
  return network.address.is_v4() ? network.prefix - 96u : network.prefix;
}

IpAddress masked(IpAddress address, unsigned prefix) {
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned kept = prefix >= 8 * (i + 1) ? 8 : prefix > 8 * i ? prefix - 8 * i : 0;
    // kept is 0 to 8: prefix 20 keeps 4 bits of byte 2, and 0xFF00 >> 4 cut to a byte is 0xF0.
    address.bytes[i] &= static_cast<uint8_t>(0xFF00u >> kept);
  }
  return address;
}

}  // namespace

bool parse_ip_network(std::string_view text, IpNetwork& network) {
  const std::size_t slash = text.find('/');
  IpAddress address;
  if (!parse_ip(text.substr(0, slash), address)) return false;
  const unsigned most = address.is_v4() ? 32 : 128;
  unsigned length = most;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    length = 0;
    for (const char d : digits) {
      if (d < '0' || d > '9') return false;
      length = length * 10 + static_cast<unsigned>(d - '0');
    }
    if (length > most) return false;
  }
  const unsigned prefix = address.is_v4() ? 96 + length : length;
  network.address = masked(address, prefix);
  network.prefix = static_cast<uint8_t>(prefix);
  return true;
}

bool network_contains(const IpNetwork& network, const IpAddress& address) {
  return masked(address, network.prefix) == network.address;
}

std::string network_text(const IpNetwork& network) {
  std::string text = ip_text(network.address);
  if (network.prefix != 128) text += "/" + std::to_string(family_length(network));
  return text;
}

}  // namespace bastivo
