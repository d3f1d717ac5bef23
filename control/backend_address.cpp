#include "control/backend_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace bastivo {

namespace {

// Addresses at which this machine itself answers: the wildcard, loopback and
// those of its interfaces.
bool is_own_address(uint32_t address) {
  if (address == 0 || (address >> 24) == 127) return true;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool own = false;
  for (const ifaddrs* i = interfaces; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    own = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) == address;
  }
  freeifaddrs(interfaces);
  return own;
}

}  // namespace

bool backend_is_firewall(uint32_t address, uint16_t port, uint16_t listen_port, bool ssl) {
  const uint16_t listened = ssl ? 443 : listen_port;
  return port == listened && is_own_address(address);
}

}  // namespace bastivo
