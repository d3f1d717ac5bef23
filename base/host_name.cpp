/*
 * Judges host names by their form alone and turns names or address literals into addresses through
 * getaddrinfo. The two functions share no state, and resolving does not check the name's form
 * first. Literals are answered without the resolver.
 */
#include "base/host_name.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace bastivo {

namespace {

bool is_label_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_host_name(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  bool all_digits = true;
  // The bound includes text.size() so that an empty label after a last dot is still seen: "a.."
  // loses one dot above, and the empty label at 2 refuses it.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    // Reset for each label, so that the value left is the last label's.
    all_digits = true;
    for (const char c : label) {
      if (!is_label_character(c)) return false;
      all_digits = all_digits && c >= '0' && c <= '9';
    }
    start = end + 1;
  }
  return !all_digits;
}

bool resolve_host(std::string_view host, std::vector<IpAddress>& addresses, std::string& error) {
  addresses.clear();
  IpAddress literal;
  if (parse_ip(host, literal)) {
    addresses.push_back(literal);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, or the resolver would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    // With EAI_SYSTEM the cause is in errno, not in the result.
    error = result == EAI_SYSTEM ? "the resolver failed" : gai_strerror(result);
    return false;
  }
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    const IpAddress address = ip_from_sockaddr(at->ai_addr);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) {
    error = "it has no IPv4 or IPv6 address";
    return false;
  }
  return true;
}

}  // namespace bastivo
