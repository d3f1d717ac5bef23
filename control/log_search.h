// Searching the access, attack and operation logs: a filter over the fields
// of a line, and a scan of whole files that hands its matches over in
// batches while it runs, so that a viewer can show the first results of a
// million-line log at once and the rest as they come.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "control/log_reader.h"

namespace bastivo {

// What a record must hold to be found; an empty condition takes every
// record. Texts are compared without regard to the case of ASCII letters.
struct LogFilter {
  // Access and attack: the client address within address/prefix, prefix
  // counted in the bits of the address's own family (0 to 32 for IPv4, 0
  // to 128 for IPv6); an IPv4 network takes IPv4 clients only, an IPv6 one
  // IPv6 clients only.
  bool has_address = false;
  IpAddress address;
  int prefix = 0;
  // The record's time (log_time_key) from..to, both included; 0 leaves that
  // end open.
  int64_t from = 0;
  int64_t to = 0;
  std::string method;  // access and attack: the method, whole
  std::string status;  // access and attack: three characters, digits or x (any digit)
  // Contained in the target (access and attack) or in the category, the
  // operation or the site name (operation).
  std::string text;
  // Attack: the reason, with a leading "DETECT:" set aside, is rule or
  // begins with rule and a colon ("BASIC" takes every BASIC:<name>) or a
  // blank (the place the rule refused: "BASIC:x" takes "BASIC:x cookie:sid").
  std::string rule;
  std::string reason;  // attack: contained in the reason

  bool operator==(const LogFilter&) const = default;
};

// Reads an address (parse_ip), the whole of it, or an address with "/n":
// n from 0 to 32 for IPv4 ("10.0.0.0/24"), 0 to 128 for IPv6
// ("2001:db8::/64"). The address is stored with its bits past the prefix
// cleared. Returns false for anything else.
bool parse_log_address(std::string_view text, IpAddress& address, int& prefix);

// The filter's address as parse_log_address reads it ("10.0.0.0/24", the
// prefix left out when it is the whole address); empty without one.
std::string log_address_text(const LogFilter& filter);

// Whether a status condition is well formed: three digits or x.
bool valid_status_pattern(std::string_view pattern);

// The log's date and time ("17/Dec/2026", "09:05:03") as one number that
// orders like the time, 20261217090503; 0 when they are not a log time.
int64_t log_time_key(std::string_view date, std::string_view time);

bool log_filter_matches(const LogFilter& filter, LogKind kind, const LogFields& fields);

// One batch of a search: the offsets of the records found in files[file]
// since the last batch (possibly none), and how far the scan has come.
struct LogSearchBatch {
  std::size_t file = 0;
  std::vector<uint64_t> starts;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};

// Scans files in order, line by line, and calls batch with what it found
// about every 50 ms and at the end of each file; the last batch has
// bytes_done == bytes_total. cancel is looked at between lines. Returns 0
// when every file was read to its end, 1 when cancelled, -1 when a file
// could not be read (the others are searched all the same).
int log_search(const std::vector<std::string>& files, LogKind kind, const LogFilter& filter,
               const std::atomic<bool>& cancel, const std::function<void(LogSearchBatch&&)>& batch);

}  // namespace bastivo
