// What the console checks of the backend's address before it takes it.
#pragma once

#include <cstdint>

namespace bastivo {

// Whether a backend at address:port (host order) is the firewall itself:
// the engine listens on every address of this machine, at listen_port or,
// with SSL on, at 443, and would forward each request to itself.
bool backend_is_firewall(uint32_t address, uint16_t port, uint16_t listen_port, bool ssl);

}  // namespace bastivo
