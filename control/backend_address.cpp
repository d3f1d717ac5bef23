#include "control/backend_address.h"

#include <ifaddrs.h>
#include <netinet/in.h>

namespace bastivo {

namespace {

bool unspecified(const IpAddress& address) { return address == IpAddress::v4(0) || address == IpAddress{}; }

bool loopback(const IpAddress& address) {
  if (address.is_v4()) return (address.v4_value() >> 24) == 127;
  IpAddress one;
  one.bytes[15] = 1;
  return address == one;
}

// Addresses at which this machine itself answers: the wildcards, loopback
// and those of its interfaces.
bool is_own_address(const IpAddress& address) {
  if (unspecified(address) || loopback(address)) return true;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool own = false;
  for (const ifaddrs* i = interfaces; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    own = ip_from_sockaddr(i->ifa_addr) == address;
  }
  freeifaddrs(interfaces);
  return own;
}

// Whether a connection to backend reaches a socket listening at listened.
bool reaches(const IpAddress& backend, const ListenPlan& plan) {
  const IpAddress& listened = plan.address;
  if (backend == listened) return true;
  // A connection to the wildcard goes to this machine.
  if (unspecified(backend)) return is_own_address(listened);
  if (listened == IpAddress::v4(0)) return backend.is_v4() && is_own_address(backend);
  if (listened == IpAddress{}) return (!backend.is_v4() || plan.dual_stack) && is_own_address(backend);
  return false;
}

}  // namespace

bool backend_is_firewall(const IpAddress& address, uint16_t port, const ListenPlan& plan) {
  for (const ListenSocket& socket : plan.sockets) {
    if (socket.port == port && reaches(address, plan)) return true;
  }
  return false;
}

}  // namespace bastivo
