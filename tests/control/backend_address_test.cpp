// Whether a backend the console is given is the firewall itself.
#include "control/backend_address.h"

#include <gtest/gtest.h>

namespace bastivo {
namespace {

// The engine listens on every address of the machine: a backend at any of
// them, at the public port (443 with SSL on), is the firewall itself.
TEST(BackendAddress, TheFirewallItself) {
  struct Case {
    uint32_t address;
    uint16_t port;
    uint16_t listen_port;
    bool ssl;
    bool itself;
  };
  const Case cases[] = {
      {0x7F000001, 8000, 8000, false, true},   // 127.0.0.1
      {0x7F000102, 8000, 8000, false, true},   // 127.0.1.2: all of 127/8 is this machine
      {0x7F000001, 8080, 8000, false, false},  // the usual backend beside it
      {0x7F000001, 443, 8000, true, true},     // with SSL the engine listens at 443
      {0x7F000001, 8000, 8000, true, false},
      {0x0A0B0C0D, 8000, 8000, false, false},  // 10.11.12.13: not an address of this machine
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backend_is_firewall(c.address, c.port, c.listen_port, c.ssl), c.itself) << c.address << ":" << c.port;
  }
}

}  // namespace
}  // namespace bastivo
