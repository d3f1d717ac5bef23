// The engine's figures as the metrics endpoint and the console's overview
// show them: one snapshot of the loops' counts and the rules' hits, its
// Prometheus text, that text read back (the console reading the service),
// and a scrape of a metrics endpoint over HTTP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/loop_counters.h"

namespace bastivo {

// The requests one rule refused since the engine last started (with
// detection only: would have refused).
struct RuleHits {
  std::string list;   // "method", "buffer", "file" or "basic"
  std::string group;  // basic rules: the name of their group; else empty
  std::string rule;
  uint64_t hits = 0;
};

struct MetricsSnapshot {
  bool running = false;  // the engine that was read runs
  LoopCounts counts;
  std::vector<RuleHits> rules;  // only rules with hits
};

// The figures of the engine in this process, read without blocking the
// loop (the rules' counts under the configuration's lock, briefly).
MetricsSnapshot engine_metrics();

// The snapshot in the Prometheus text format (version 0.0.4).
std::string metrics_text(const MetricsSnapshot& snapshot);

// Reads metrics_text's output back. Unknown lines are skipped. Returns false
// when the text holds none of the engine's figures.
bool metrics_parse(std::string_view text, MetricsSnapshot& snapshot);

// GET /metrics from the endpoint at address (IPv4, host order) and port,
// within timeout_ms in all, and metrics_parse of the answer. Returns false
// with error set to a sentence when there is no answer that can be read.
bool metrics_scrape(uint32_t address, uint16_t port, int timeout_ms, MetricsSnapshot& snapshot, std::string& error);

// Refusals summed by what refused them: "DOS_PROTECT", "METHOD",
// "BUFFER_LIMIT", "FILE_TYPE", each basic rule group by its name,
// "BAD_REQUEST" (with BAD_FILENAME), "AUTH_FAILED" and "OTHER"; those
// with a count only, largest first. Basic groups count their rules' hits.
std::vector<std::pair<std::string, uint64_t>> refusals_by_group(const MetricsSnapshot& snapshot);

}  // namespace bastivo
