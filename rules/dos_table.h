// Per-address request counters for DoS protection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/ip_address.h"
#include "base/list.h"

namespace bastivo {

struct DosEntry : ListLink {
  // The client counted: an IPv4 address, or the /64 of an IPv6 one
  // (ip_client_key).
  IpAddress address;
  uint32_t count = 0;    // requests counted in the current window
  int64_t last = 0;      // start of the current window, or of the damp period
  int32_t state = 0;     // 0 counting, 1 damped
};

constexpr int kDosBuckets = 4096;
constexpr int kDosShards = 64;

struct DosTable {
  ListLink buckets[kDosBuckets];
  uint32_t max = 0;     // requests allowed in one counting window
  int32_t damp = 0;     // seconds a client stays refused after an overload
  int32_t timeout = 0;  // idle seconds after which an entry is dropped

  // Bookkeeping that keeps the per-pass sweep cheap: the sweep has nothing to
  // drop while the table is empty or the clock has not moved since the last
  // sweep (entries only age when the second changes).
  std::atomic<std::size_t> entries{0};
  std::atomic<int64_t> swept_at{INT64_MIN};
  // The event loops count into one table for the whole process, so that a
  // client is counted once whichever loop its connections land on. Each
  // lock guards the buckets whose number leaves its index modulo
  // kDosShards; a count takes one, the sweep each in turn.
  struct alignas(64) Shard {
    std::mutex lock;
  };
  Shard shards[kDosShards];

  DosTable() = default;
  DosTable(const DosTable&) = delete;
  DosTable& operator=(const DosTable&) = delete;
  ~DosTable();
};

// The bucket of an address: swaps the nibbles of every byte, folds the high
// half onto the low half and mixes the two low 12-bit fields.
unsigned dos_bucket(uint32_t address);
// The bucket of a counted client (ip_client_key): of an IPv4 address as
// above, of an IPv6 /64 that of its folded bits (ip_fold).
unsigned dos_bucket(const IpAddress& key);

// Counts one request of client at time now, under ip_client_key(client): an
// IPv6 client is counted with every address of its /64. Returns 0 to let it pass, -1 to
// refuse it, with the reason ("DOS_PROTECT:IP_ACCESS_OVERLOAD" or
// "DOS_PROTECT:IP_UNDER_DAMP") written into reason, cut to reason_size
// bytes with its NUL. A passed request leaves reason alone.
int dos_count(DosTable& table, const IpAddress& client, int64_t now, char* reason, std::size_t reason_size);

// Drops the entries whose last lies more than timeout seconds before now.
void dos_sweep(DosTable& table, int64_t now);

}  // namespace bastivo
