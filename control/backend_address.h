// What the console checks of the backend's address before it takes it.
#pragma once

#include <cstdint>

#include "base/ip_address.h"
#include "config/listen_plan.h"

namespace bastivo {

// Whether a backend at address:port (host order) is the firewall itself,
// which listens as plan says (on every address of this machine of a
// family, or on one of them, at each of its ports) and would forward each
// request to itself.
bool backend_is_firewall(const IpAddress& address, uint16_t port, const ListenPlan& plan);

}  // namespace bastivo
