// Replaying an access log through the rule checks: what the current rules
// would have refused of the traffic the log recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/site_config.h"

namespace bastivo {

// The requests one reason (and, where it names one, one rule) refused.
struct ReplayRefusal {
  std::string reason;  // the reason as the checks gave it: "METHOD", "FILE_TYPE", "BASIC:xss"
  std::string rule;    // the refusing rule's name; empty when the reason names no rule
  uint64_t count = 0;
  // The first few refused requests: line number (from 1) and the logged
  // request as written in the log ("GET /x HTTP/1.1").
  std::vector<std::pair<uint64_t, std::string>> examples;
};

struct ReplayResult {
  uint64_t lines = 0;     // lines read
  uint64_t requests = 0;  // lines that held a request the engine had checked
  uint64_t refused = 0;
  // In the order their first refusal was met.
  std::vector<ReplayRefusal> refusals;
  // The rules in force that read only places the access log does not record
  // (bodies, cookies, headers, uploads): nothing of theirs is replayed.
  std::vector<std::string> skipped_rules;
  // Rules in force that read such places besides the target: replayed over
  // the target (and the query's names) only.
  uint64_t partly_replayed = 0;
};

// Runs the method, buffer length, file type and keyword checks of the
// configuration in base_dir/config.xml over the method and target of every
// line of the access log at path (not DoS protection, the trusted address
// or learning; the header length limits see no headers, and the rules of
// bodies, cookies, headers and uploads nothing of theirs, since the log
// records only the method and target). Keeps up to examples requests per refusal. A large log is
// cut into pieces at line ends, each checked by a thread of its own against
// a configuration of its own (threads 0: as many as the machine has, at
// most 8). With progress, writes a progress line there now and then, ended
// by a line feed. Returns 0; -1 when the log cannot be read, -2 when the
// configuration cannot be loaded.
int replay_access_log(const std::string& path, const std::string& base_dir, ReplayResult& result,
                      std::size_t examples = 3, std::FILE* progress = nullptr, unsigned threads = 0);

// Writes result for a reader: the totals, then each refusal with its count
// and examples, most frequent first.
void print_replay(const ReplayResult& result, std::FILE* out);

}  // namespace bastivo
