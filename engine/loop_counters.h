// What each event loop counts of its traffic, for the metrics endpoint and
// the console's overview.
//
// Every loop owns one LoopCounters record and is its only writer: a count
// goes up with a relaxed load and store of its own cache line (count_add),
// no locked instruction, no lock and no allocation on the request path.
// Readers on other threads sum the records of every loop (loop_counts_sum);
// a sum read while the loops count may lag by the requests under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/ip_address.h"

namespace bastivo {

// Why a request was refused, as a fixed set that the counts are indexed by.
// The attack log's reason text names each (refusal_reason_of).
enum class RefusalReason : uint8_t {
  dos_overload,   // DOS_PROTECT:IP_ACCESS_OVERLOAD
  dos_damp,       // DOS_PROTECT:IP_UNDER_DAMP
  dos_connections,  // DOS_PROTECT:CONNECTIONS: a connection over its address's limit
  dos_other,      // any other DOS_PROTECT:...
  method,         // METHOD
  buffer_limit,   // BUFFER_LIMIT
  file_type,      // FILE_TYPE
  basic,          // BASIC:<rule>
  auth_failed,    // AUTH_FAILED
  bad_filename,   // BAD_FILENAME
  bad_request,    // BAD_REQUEST:...
  other,          // a reason none of the above names
};
constexpr std::size_t kRefusalReasons = static_cast<std::size_t>(RefusalReason::other) + 1;

// The text the metrics and the console name a reason by.
const char* refusal_reason_name(RefusalReason reason);

// The reason a refusal's attack log text stands for.
RefusalReason refusal_reason_of(const char* text);

// Upper bounds, in microseconds, of the buckets of the backend latency
// histogram: from a request head's last byte sent to the first byte of the
// backend's answer. A last bucket without bound follows.
constexpr uint64_t kLatencyBoundsUs[] = {1000, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000, 2500000,
                                         5000000, 10000000};
constexpr std::size_t kLatencyBuckets = std::size(kLatencyBoundsUs) + 1;

// How many client addresses each loop keeps among those it refused most
// often. Counts are exact while no more addresses than this were refused;
// beyond, an address taking a slot inherits the count of the one it
// replaced (so a count is at most that much too high, never too low).
constexpr std::size_t kTopRefusers = 32;

// The key a refused client is kept under among those refused most: an IPv4
// address, or the /64 of an IPv6 one (as DoS protection counts it), in 64
// bits that one atomic word holds: the low half of the v4-mapped form for
// IPv4 (0x0000ffff and the address), the network half for IPv6 (an IPv6
// /64 beginning 0:ffff:, in reserved space, would share the keys of IPv4).
uint64_t refuser_key(const IpAddress& client);
// "10.0.0.1" for an IPv4 key, "2001:db8:1:2::/64" for an IPv6 one.
std::string refuser_text(uint64_t key);
// The key of such a text; false for a text that is neither.
bool parse_refuser(std::string_view text, uint64_t& key);

struct alignas(64) LoopCounters {
  std::atomic<uint64_t> accepted{0};   // requests passed to the backend
  std::atomic<uint64_t> refused{0};    // requests refused (every reason)
  std::atomic<uint64_t> detected{0};   // detection only: would have been refused, passed on
  std::atomic<uint64_t> refused_by_reason[kRefusalReasons] = {};
  std::atomic<uint64_t> backend_unreachable{0};  // answered 502: the backend could not be reached
  std::atomic<uint64_t> backend_timeouts{0};     // answered 504: the backend did not answer in time
  std::atomic<uint64_t> bodies_uninspected{0};   // bodies past the limit passed on uninspected
  std::atomic<uint64_t> bytes_in{0};   // bytes received from clients
  std::atomic<uint64_t> bytes_out{0};  // bytes sent to clients
  std::atomic<uint64_t> latency[kLatencyBuckets] = {};  // per bucket, not cumulative
  std::atomic<uint64_t> latency_sum_us{0};
  // Open connections, and among them those waiting for the client's next
  // request (nothing in flight); idle is taken once a second.
  std::atomic<int64_t> connections{0};
  std::atomic<int64_t> idle{0};
  struct Refuser {
    std::atomic<uint64_t> address{0};  // refuser_key
    std::atomic<uint64_t> count{0};    // 0: a free slot
  } refusers[kTopRefusers];
};

// The most loops the counters have room for; today's engine runs one.
constexpr int kMaxLoops = 64;

// The record of each loop, by its number from 0, and how many loops run.
extern LoopCounters loop_counters_of[kMaxLoops];
extern std::atomic<int> loop_counters_in_use;

// Adds n to a count that only the calling loop writes.
inline void count_add(std::atomic<uint64_t>& count, uint64_t n = 1) {
  count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
inline void count_add(std::atomic<int64_t>& count, int64_t n) {
  count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// One refusal of address for reason: the reason's count, the total and the
// address's place among the most refused.
void count_refusal(LoopCounters& counters, RefusalReason reason, const IpAddress& address);

// One backend answer that began latency_us after its request went out.
void count_latency(LoopCounters& counters, uint64_t latency_us);

// Sets the request counts of a record back to 0 (a run starts); the
// connection gauges carry over, as the connections do.
void loop_counters_reset(LoopCounters& counters);

// The counts of every loop added up, as plain numbers.
struct LoopCounts {
  uint64_t accepted = 0;
  uint64_t refused = 0;
  uint64_t detected = 0;
  uint64_t refused_by_reason[kRefusalReasons] = {};
  uint64_t backend_unreachable = 0;
  uint64_t backend_timeouts = 0;
  uint64_t bodies_uninspected = 0;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  uint64_t latency[kLatencyBuckets] = {};
  uint64_t latency_sum_us = 0;
  int64_t connections = 0;
  int64_t idle = 0;
  struct Refuser {
    uint64_t address = 0;  // refuser_key
    uint64_t count = 0;
  };
  // Most refused first; at most kTopRefusers of them.
  Refuser refusers[kTopRefusers];
  std::size_t refuser_count = 0;
};
LoopCounts loop_counts_sum();

}  // namespace bastivo
