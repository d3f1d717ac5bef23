#include "engine/body_budget.h"

#include <mutex>
#include <unordered_map>

#include "config/site_config.h"

namespace bastivo {

namespace {

// Taken once a body starts and once it ends, never per byte: a plain lock
// costs less than it would save.
std::mutex g_mutex;
int64_t g_in_use = 0;
std::unordered_map<IpAddress, int64_t, IpAddressHash> g_by_address;

}  // namespace

bool body_budget_take(const IpAddress& client, int64_t bytes, int64_t total) {
  const IpAddress address = ip_client_key(client);
  std::lock_guard lock(g_mutex);
  if (g_in_use + bytes > total) return false;
  int64_t& held = g_by_address[address];
  // An address's first body always fits its share (a body may cost more
  // than the limit it is read to); a second one waits for the first.
  if (held > 0 && held + bytes > total / static_cast<int64_t>(kBodyBudgetShares)) {
    if (held == 0) g_by_address.erase(address);
    return false;
  }
  held += bytes;
  g_in_use += bytes;
  return true;
}

void body_budget_give(const IpAddress& client, int64_t bytes) {
  const IpAddress address = ip_client_key(client);
  std::lock_guard lock(g_mutex);
  g_in_use -= bytes;
  const auto it = g_by_address.find(address);
  if (it == g_by_address.end()) return;
  it->second -= bytes;
  if (it->second <= 0) g_by_address.erase(it);
}

int64_t body_budget_in_use() {
  std::lock_guard lock(g_mutex);
  return g_in_use;
}

}  // namespace bastivo
