/*
 * Parses the comma-separated entries of all lines into one list, then searches it from the right
 * against the trusted networks.
 */
#include "engine/forwarded_for.h"

#include <vector>

namespace bastivo {

namespace {

Span trim(Span s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool listed(std::span<const IpNetwork> networks, const IpAddress& address) {
  for (const IpNetwork& network : networks) {
    if (network_contains(network, address)) return true;
  }
  return false;
}

IpAddress forwarded_client(std::span<const Span> lines, const IpAddress& peer, std::span<const IpNetwork> trusted) {
  // Read whole first: one bad entry anywhere makes the list unreadable.
  std::vector<IpAddress> entries;
  for (const Span line : lines) {
    Span rest = line;
    for (;;) {
      const std::size_t comma = rest.find(',');
      IpAddress address;
      // Without a further comma, substr takes the whole rest, so a trailing comma leaves an empty
      // last entry and the result is peer.
      if (!parse_ip(trim(rest.substr(0, comma)), address)) return peer;
      entries.push_back(address);
      if (comma == Span::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Past this check front() below has an element to return.
  if (entries.empty()) return peer;
  // With entries A, B, C and only C trusted, C is skipped and B returned without looking at A.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!listed(trusted, *it)) return *it;
  }
  return entries.front();
}

}  // namespace bastivo
