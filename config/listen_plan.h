// Where a configuration has the engine listen: one address, and on it the
// plain port, the TLS port, or both. The engine opens what the plan names;
// the configuration test, the console's check of a backend that would be
// the firewall itself and the redirect to HTTPS read the same plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "config/site_config.h"

namespace bastivo {

// The settings of SiteConfig a plan is made from.
struct ListenSettings {
  std::string listen_address;
  uint16_t listen_port = 0;
  uint16_t tls_port = kDefaultTlsPort;
  bool ssl = false;
  bool http_beside_tls = false;
  bool https_redirect = false;
};

// The record's settings; the caller holds config.mutex or owns the record.
ListenSettings listen_settings(const SiteConfig& config);

struct ListenSocket {
  uint16_t port = 0;
  bool tls = false;
  // Plain requests are answered with a redirect to HTTPS, not forwarded.
  bool redirect = false;
  friend bool operator==(const ListenSocket&, const ListenSocket&) = default;
};

struct ListenPlan {
  // 0.0.0.0 (every IPv4 address) unless the configuration names another.
  IpAddress address = IpAddress::v4(0);
  // The address is ::, which also takes IPv4 clients where the system
  // allows (IPV6_V6ONLY off).
  bool dual_stack = false;
  // TLS off: the plain port alone. TLS on: the TLS port, then the plain
  // port when http_beside_tls or https_redirect asks for it and it is
  // another port.
  std::vector<ListenSocket> sockets;
  friend bool operator==(const ListenPlan&, const ListenPlan&) = default;
};

// Makes the plan of settings. Returns false, with problem (when given) set
// to why, when listen_address is no address.
bool listen_plan(const ListenSettings& settings, ListenPlan& plan, std::string* problem = nullptr);

// "127.0.0.1:8000", "[::1]:8443", "*:80" for 0.0.0.0 and "[::]:80" for ::,
// as the banner and the diagnostics name where the engine listens.
std::string listen_place(const ListenPlan& plan, const ListenSocket& socket);

// The host the redirect to HTTPS names, from the site's url as the
// configuration holds it (a name, "www.example.com", or an address, with or
// without a scheme, a port and a path): "www.example.com" of
// "http://www.example.com:8000/shop/", "[2001:db8::1]" of an IPv6 address.
// Empty when the url names no host that is a host name or an address.
std::string https_host(std::string_view url);

// Where the redirect of a plain request for target (its path and query, as
// received) sends it: "https://", host, ":" and tls_port unless it is 443,
// then target, or "/" for a target that is no path.
std::string https_location(std::string_view host, uint16_t tls_port, std::string_view target);

}  // namespace bastivo
