// The memory the engine lends to request bodies it holds for inspection:
// one budget for the whole engine, of which one client address holds at
// most a quarter, so that a few clients cannot starve every other.
#pragma once

#include <cstdint>

#include "base/ip_address.h"

namespace bastivo {

// Takes bytes for a body of address (counted under ip_client_key: an IPv6
// client's /64) from a budget of total bytes. Returns
// false, taking nothing, when the budget has not that much left, or when
// the address holds bodies already and its quarter of the budget has not
// that much left. Safe from any thread.
bool body_budget_take(const IpAddress& address, int64_t bytes, int64_t total);

// Gives back what body_budget_take took for address.
void body_budget_give(const IpAddress& address, int64_t bytes);

// The bytes lent now, for all addresses together.
int64_t body_budget_in_use();

}  // namespace bastivo
