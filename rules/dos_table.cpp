#include "rules/dos_table.h"

#include <cstdio>
#include <new>

namespace bastivo {

namespace {

void drop_entry(DosTable& table, DosEntry* entry) {
  list_unlink(*entry);
  delete entry;
  table.entries.fetch_sub(1, std::memory_order_relaxed);
}

DosEntry* find_entry(const ListLink& bucket, const IpAddress& address) {
  for (DosEntry& entry : list_entries<DosEntry>(bucket)) {
    if (entry.address == address) return &entry;
  }
  return nullptr;
}

}  // namespace

DosTable::~DosTable() {
  for (ListLink& bucket : buckets) {
    for (DosEntry& entry : list_entries<DosEntry>(bucket)) drop_entry(*this, &entry);
  }
}

unsigned dos_bucket(uint32_t address) {
  uint32_t y = ((address & 0xFF0F0F0Fu) << 4) | ((address >> 4) & 0x0F0F0F0Fu);
  y ^= y >> 16;
  return ((y >> 8) & 0xFFFu) ^ (y & 0xFFFu);
}

unsigned dos_bucket(const IpAddress& key) { return dos_bucket(ip_fold(key)); }

// Returns 0 to pass and -1 to refuse; a refusal writes its reason. Passes
// when a new client's entry cannot be made.
int dos_count(DosTable& table, const IpAddress& client, int64_t now, char* reason, std::size_t reason_size) {
  const IpAddress address = ip_client_key(client);
  const unsigned number = dos_bucket(address);
  ListLink& bucket = table.buckets[number];
  std::lock_guard lock(table.shards[number % kDosShards].lock);

  DosEntry* entry = find_entry(bucket, address);
  if (entry != nullptr) {
    ++entry->count;
  } else {
    entry = new (std::nothrow) DosEntry;
    if (entry == nullptr) return 0;
    entry->address = address;
    // The engine's pass time rather than a fresh clock read: the caller
    // decides what "now" is, and a window never starts after its first
    // request was checked.
    entry->last = now;
    list_append(bucket, *entry);
    table.entries.fetch_add(1, std::memory_order_relaxed);
  }

  const int64_t elapsed = now - entry->last;
  if (entry->state == 1) {
    // The request that ends the damp period is still refused; the next one
    // closes the old window at once.
    if (elapsed > table.damp) {
      entry->count = 0;
      entry->state = 0;
    }
    std::snprintf(reason, reason_size, "%s:%s", "DOS_PROTECT", "IP_UNDER_DAMP");
    return -1;
  }
  if (elapsed <= 0) return 0;

  const uint32_t counted = entry->count;
  entry->count = 0;
  entry->last = now;
  if (counted <= table.max) return 0;
  entry->state = 1;
  std::snprintf(reason, reason_size, "%s:%s", "DOS_PROTECT", "IP_ACCESS_OVERLOAD");
  return -1;
}

// Drops entries idle for more than timeout seconds. The engine calls this
// once per loop pass, several times a second under load: a pass that finds
// the table empty, or comes within the second of the last walk, returns at
// once, since entries only age when the second changes (a negative timeout,
// which drops entries of age 0 too, always walks).
void dos_sweep(DosTable& table, int64_t now) {
  if (table.entries.load(std::memory_order_relaxed) == 0) return;
  if (now == table.swept_at.load(std::memory_order_relaxed) && table.timeout >= 0) return;
  for (int shard = 0; shard < kDosShards; ++shard) {
    std::lock_guard lock(table.shards[shard].lock);
    for (int number = shard; number < kDosBuckets; number += kDosShards) {
      for (DosEntry& entry : list_entries<DosEntry>(table.buckets[number])) {
        if (now - entry.last > table.timeout) drop_entry(table, &entry);
      }
    }
  }
  table.swept_at.store(now, std::memory_order_relaxed);
}

}  // namespace bastivo
