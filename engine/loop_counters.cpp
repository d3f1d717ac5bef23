/*
 * Counts events in one LoopCounters block per loop and adds the blocks up on request.
 * count_refusal and count_latency record an event in the block they are given; loop_counts_sum
 * reads the blocks in use and merges their refuser tables into one ranked list. A refused client
 * is known by the 64-bit key that refuser_key makes, which refuser_text turns into text and
 * parse_refuser reads back. The loads and stores here are relaxed, so a sum taken while loops are
 * counting is not a snapshot of a single moment.
 */
#include "engine/loop_counters.h"

#include <algorithm>
#include <cstring>

namespace bastivo {

LoopCounters loop_counters_of[kMaxLoops];
// loop_counts_sum reads this many blocks from index 0 up, so the blocks in use must be the first
// ones of the array.
std::atomic<int> loop_counters_in_use{1};

namespace {

struct ReasonText {
  RefusalReason reason;
  const char* text;
  bool prefix;  // the text is followed by ":" and a detail
};

// In the order of RefusalReason.
constexpr ReasonText kReasonTexts[] = {
    {RefusalReason::dos_overload, "DOS_PROTECT:IP_ACCESS_OVERLOAD", false},
    {RefusalReason::dos_damp, "DOS_PROTECT:IP_UNDER_DAMP", false},
    {RefusalReason::dos_connections, "DOS_PROTECT:CONNECTIONS", false},
    {RefusalReason::dos_other, "DOS_PROTECT", true},
    {RefusalReason::method, "METHOD", false},
    {RefusalReason::buffer_limit, "BUFFER_LIMIT", false},
    {RefusalReason::file_type, "FILE_TYPE", false},
    {RefusalReason::basic, "BASIC", true},
    {RefusalReason::auth_failed, "AUTH_FAILED", false},
    {RefusalReason::bad_filename, "BAD_FILENAME", false},
    {RefusalReason::bad_request, "BAD_REQUEST", true},
    {RefusalReason::other, "OTHER", false},
};
// Catches a reason added without its text, but not a wrong order, on which refusal_reason_name
// depends when it uses the enum value as an index.
static_assert(std::size(kReasonTexts) == kRefusalReasons);

}  // namespace

const char* refusal_reason_name(RefusalReason reason) {
  return kReasonTexts[static_cast<std::size_t>(reason)].text;
}

// The first entry that fits wins, so the DOS_PROTECT texts with a fixed detail must stand before
// the general prefix: DOS_PROTECT:CONNECTIONS gives dos_connections, DOS_PROTECT:x gives
// dos_other. A prefix without its colon, such as BASIC alone, fits no entry and gives other.
RefusalReason refusal_reason_of(const char* text) {
  for (const ReasonText& entry : kReasonTexts) {
    const std::size_t length = std::strlen(entry.text);
    if (std::strncmp(text, entry.text, length) != 0) continue;
    // The comparison has shown that text has at least length characters, so text[length] is at
    // worst its terminator.
    if (entry.prefix ? text[length] == ':' : text[length] == '\0') return entry.reason;
  }
  return RefusalReason::other;
}

uint64_t refuser_key(const IpAddress& client) {
  uint64_t key = 0;
  const std::size_t from = client.is_v4() ? 8 : 0;
  for (std::size_t i = 0; i < 8; ++i) key = (key << 8) | client.bytes[from + i];
  return key;
}

std::string refuser_text(uint64_t key) {
  IpAddress address;
  const bool v4 = (key >> 32) == 0xFFFFu;
  // Undoes refuser_key from the lowest byte up: an IPv4 key fills bytes 15 down to 8, an IPv6 key
  // bytes 7 down to 0.
  for (std::size_t i = 0; i < 8; ++i) address.bytes[(v4 ? 15 : 7) - i] = static_cast<uint8_t>(key >> (8 * i));
  return v4 ? ip_text(address) : ip_text(address) + "/64";
}

bool parse_refuser(std::string_view text, uint64_t& key) {
  const bool network = text.ends_with("/64");
  if (network) text.remove_suffix(3);
  IpAddress address;
  // Equality here means an IPv4 address with /64 or an IPv6 address without it; both are refused
  // and key stays untouched. Host bits do not matter: 2001:db8::1/64 gives the same key as
  // 2001:db8::/64.
  if (!parse_ip(text, address) || address.is_v4() == network) return false;
  key = refuser_key(address);
  return true;
}

void count_refusal(LoopCounters& counters, RefusalReason reason, const IpAddress& client) {
  count_add(counters.refused);
  count_add(counters.refused_by_reason[static_cast<std::size_t>(reason)]);
  const uint64_t address = refuser_key(client);
  // The slot of the address, else a free one, else the least refused one,
  // which the address takes over with that count (space saving: the counts
  // of the addresses refused most stay right).
  LoopCounters::Refuser* least = &counters.refusers[0];
  for (LoopCounters::Refuser& slot : counters.refusers) {
    const uint64_t count = slot.count.load(std::memory_order_relaxed);
    // A zero count marks a free slot, whatever address it holds. Slots fill from the front and are
    // freed together by loop_counters_reset, so the address cannot stand behind a free one and the
    // search may stop.
    if (count == 0) {
      least = &slot;
      break;
    }
    if (slot.address.load(std::memory_order_relaxed) == address) {
      count_add(slot.count);
      return;
    }
    if (count < least->count.load(std::memory_order_relaxed)) least = &slot;
  }
  least->address.store(address, std::memory_order_relaxed);
  // The count goes on from that of the address displaced: if the least was 3, the newcomer stands
  // at 4, which may overstate it by up to 3.
  count_add(least->count);
}

void count_latency(LoopCounters& counters, uint64_t latency_us) {
  std::size_t bucket = 0;
  while (bucket < std::size(kLatencyBoundsUs) && latency_us > kLatencyBoundsUs[bucket]) ++bucket;
  // A latency equal to a bound falls in that bound's bucket. One above every bound leaves bucket
  // equal to the number of bounds, so the latency array needs one element more than
  // kLatencyBoundsUs.
  count_add(counters.latency[bucket]);
  count_add(counters.latency_sum_us, latency_us);
}

// Leaves connections and idle as they are. The single counters are listed by hand, so a new one
// has to be added here as well as in loop_counts_sum.
void loop_counters_reset(LoopCounters& counters) {
  for (std::atomic<uint64_t>* count :
       {&counters.accepted, &counters.refused, &counters.detected, &counters.backend_unreachable,
        &counters.backend_timeouts, &counters.bodies_uninspected, &counters.bytes_in, &counters.bytes_out, &counters.latency_sum_us}) {
    count->store(0, std::memory_order_relaxed);
  }
  for (auto& count : counters.refused_by_reason) count.store(0, std::memory_order_relaxed);
  for (auto& count : counters.latency) count.store(0, std::memory_order_relaxed);
  for (auto& slot : counters.refusers) {
    slot.address.store(0, std::memory_order_relaxed);
    slot.count.store(0, std::memory_order_relaxed);
  }
}

LoopCounts loop_counts_sum() {
  LoopCounts sum;
  // The clamp keeps the index inside loop_counters_of whatever number is stored, and the first
  // block is read in any case.
  const int loops = std::clamp(loop_counters_in_use.load(std::memory_order_relaxed), 1, kMaxLoops);
  // Addresses of every loop, merged: one address may be refused on several.
  LoopCounts::Refuser merged[kTopRefusers * kMaxLoops];
  std::size_t merged_count = 0;
  for (int i = 0; i < loops; ++i) {
    const LoopCounters& c = loop_counters_of[i];
    sum.accepted += c.accepted.load(std::memory_order_relaxed);
    sum.refused += c.refused.load(std::memory_order_relaxed);
    sum.detected += c.detected.load(std::memory_order_relaxed);
    for (std::size_t r = 0; r < kRefusalReasons; ++r) {
      sum.refused_by_reason[r] += c.refused_by_reason[r].load(std::memory_order_relaxed);
    }
    sum.backend_unreachable += c.backend_unreachable.load(std::memory_order_relaxed);
    sum.backend_timeouts += c.backend_timeouts.load(std::memory_order_relaxed);
    sum.bodies_uninspected += c.bodies_uninspected.load(std::memory_order_relaxed);
    sum.bytes_in += c.bytes_in.load(std::memory_order_relaxed);
    sum.bytes_out += c.bytes_out.load(std::memory_order_relaxed);
    for (std::size_t b = 0; b < kLatencyBuckets; ++b) sum.latency[b] += c.latency[b].load(std::memory_order_relaxed);
    sum.latency_sum_us += c.latency_sum_us.load(std::memory_order_relaxed);
    sum.connections += c.connections.load(std::memory_order_relaxed);
    sum.idle += c.idle.load(std::memory_order_relaxed);
    for (const auto& slot : c.refusers) {
      const uint64_t count = slot.count.load(std::memory_order_relaxed);
      if (count == 0) continue;
      const uint64_t address = slot.address.load(std::memory_order_relaxed);
      // An address with 5 refusals on one loop and 7 on another gets one entry of 12. The cut to
      // kTopRefusers has to wait until the loops are merged, since an address of middling rank on
      // each may lead in total.
      auto* known = std::find_if(merged, merged + merged_count,
                                 [address](const LoopCounts::Refuser& r) { return r.address == address; });
      if (known != merged + merged_count) {
        known->count += count;
      } else {
        merged[merged_count++] = {address, count};
      }
    }
  }
  // Equal counts are ordered by address, so the same counts give the same list each time.
  std::sort(merged, merged + merged_count, [](const LoopCounts::Refuser& a, const LoopCounts::Refuser& b) {
    return a.count != b.count ? a.count > b.count : a.address < b.address;
  });
  sum.refuser_count = std::min(merged_count, kTopRefusers);
  std::copy(merged, merged + sum.refuser_count, sum.refusers);
  return sum;
}

}  // namespace bastivo
