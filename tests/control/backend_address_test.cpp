// Whether a backend the console is given is the firewall itself.
#include "control/backend_address.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ip_of.h"

namespace bastivo {
namespace {

// A backend at the address the engine listens on (any address of the
// machine of that family while it listens on every one), at one of its
// ports, is the firewall itself.
TEST(BackendAddress, TheFirewallItself) {
  struct Case {
    const char* backend;
    uint16_t port;
    ListenSettings listening;
    bool itself;
  };
  const ListenSettings plain{.listen_address = "", .listen_port = 8000};
  const ListenSettings tls{.listen_address = "", .listen_port = 8000, .ssl = true};
  const ListenSettings tls_beside{.listen_address = "", .listen_port = 8000, .tls_port = 8443, .ssl = true, .http_beside_tls = true};
  const Case cases[] = {
      {"127.0.0.1", 8000, plain, true},
      {"127.0.1.2", 8000, plain, true},  // all of 127/8 is this machine
      {"0.0.0.0", 8000, plain, true},
      {"127.0.0.1", 8080, plain, false},  // the usual backend beside it
      {"10.11.12.13", 8000, plain, false},  // not an address of this machine
      {"::1", 8000, plain, false},          // every IPv4 address is no IPv6 one
      // With TLS on, HTTPS is served on tls_port alone unless plain HTTP is
      // asked for beside it.
      {"127.0.0.1", 443, tls, true},
      {"127.0.0.1", 8000, tls, false},
      {"127.0.0.1", 8443, tls_beside, true},
      {"127.0.0.1", 8000, tls_beside, true},
      {"127.0.0.1", 443, tls_beside, false},
      // One address: only a backend there is the firewall.
      {"127.0.0.2", 8000, {.listen_address = "127.0.0.2", .listen_port = 8000}, true},
      {"127.0.0.1", 8000, {.listen_address = "127.0.0.2", .listen_port = 8000}, false},
      {"::1", 8000, {.listen_address = "[::1]", .listen_port = 8000}, true},
      {"127.0.0.1", 8000, {.listen_address = "::1", .listen_port = 8000}, false},
      // Every IPv6 address, and with it every IPv4 one.
      {"::1", 8000, {.listen_address = "::", .listen_port = 8000}, true},
      {"127.0.0.1", 8000, {.listen_address = "::", .listen_port = 8000}, true},
      {"2001:db8::1", 8000, {.listen_address = "::", .listen_port = 8000}, false},
  };
  for (const Case& c : cases) {
    ListenPlan plan;
    ASSERT_TRUE(listen_plan(c.listening, plan));
    EXPECT_EQ(backend_is_firewall(test::ip_of(c.backend), c.port, plan), c.itself)
        << c.backend << ":" << c.port << " listening at " << listen_place(plan, plan.sockets.front());
  }
}

}  // namespace
}  // namespace bastivo
