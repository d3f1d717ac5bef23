// The detectors on their own: what each costs a request of ordinary traffic
// (every value of every ordinary target of the rules' corpus, with the
// pre-test that spares most of them the parse, as the checks run it), one
// attack each, and values of the longest length a request can carry, made
// of what each parser works hardest at, to show that the time grows with
// the length and no faster. BM_target_values is the splitting and decoding
// of the targets into values, paid once per request by all four.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/ordinary_corpus.h"
#include "checks/detector.h"
#include "checks/target_values.h"

namespace bastivo::bench {
namespace {

struct Value {
  std::string text;
  ValueBytes bytes;
};

const std::vector<Value>& ordinary_values() {
  static const std::vector<Value> values = [] {
    std::vector<Value> out;
    static TargetValues split;
    for (const std::string& target : ordinary_targets()) {
      target_values(target, split);
      for (std::size_t i = 0; i < split.count; ++i) out.push_back({std::string(split.value(i)), split.values[i].bytes});
    }
    return out;
  }();
  return values;
}

void count_allocations(benchmark::State& state, uint64_t before) {
  const uint64_t allocations = allocation_count() - before;
  state.counters["allocs_per_iteration"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_target_values(benchmark::State& state) {
  const std::vector<std::string>& targets = ordinary_targets();
  static TargetValues values;
  std::size_t i = 0;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    target_values(targets[i], values);
    benchmark::DoNotOptimize(values.count);
    if (++i == targets.size()) i = 0;
  }
  count_allocations(state, before);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_target_values);

// Per ordinary target: the detector over each of its values that passes
// the pre-test.
void BM_detector_ordinary(benchmark::State& state, Detector detector) {
  const std::vector<Value>& values = ordinary_values();
  static DetectorScratch scratch;
  std::size_t parsed = 0;
  for (const Value& v : values) parsed += detector_may_apply(detector, v.bytes) ? 1 : 0;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    for (const Value& v : values) {
      if (detector_may_apply(detector, v.bytes)) benchmark::DoNotOptimize(detect(detector, v.text, scratch));
    }
  }
  count_allocations(state, before);
  state.counters["values_parsed"] = static_cast<double>(parsed);
  state.counters["time_per_target"] =
      benchmark::Counter(static_cast<double>(ordinary_targets().size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_detector_ordinary, sql, Detector::sql);
BENCHMARK_CAPTURE(BM_detector_ordinary, html, Detector::html);
BENCHMARK_CAPTURE(BM_detector_ordinary, shell, Detector::shell);
BENCHMARK_CAPTURE(BM_detector_ordinary, path, Detector::path);

void BM_detector_value(benchmark::State& state, Detector detector, std::string value) {
  static DetectorScratch scratch;
  DetectorVerdict verdict = DetectorVerdict::pass;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    verdict = detect(detector, value, scratch);
    benchmark::DoNotOptimize(verdict);
  }
  count_allocations(state, before);
  state.counters["refused"] = verdict == DetectorVerdict::refuse ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

std::string repeated(const std::string& piece, std::size_t length = kDetectorValueCapacity) {
  std::string out;
  while (out.size() + piece.size() <= length) out += piece;
  return out;
}

BENCHMARK_CAPTURE(BM_detector_value, sql/attack, Detector::sql, std::string("1' or '1'='1"));
BENCHMARK_CAPTURE(BM_detector_value, html/attack, Detector::html, std::string("\"><img src=x onerror=alert(1)>"));
BENCHMARK_CAPTURE(BM_detector_value, shell/attack, Detector::shell, std::string("; c'a't /etc/passwd"));
BENCHMARK_CAPTURE(BM_detector_value, path/attack, Detector::path, std::string("..\\..\\..\\etc/passwd"));
// The longest values, of 1 KiB and 16 KiB, that parse on to the end
// without a verdict.
BENCHMARK_CAPTURE(BM_detector_value, sql/long_1k, Detector::sql, repeated("(1+(", 1024));
BENCHMARK_CAPTURE(BM_detector_value, sql/long_16k, Detector::sql, repeated("(1+("));
BENCHMARK_CAPTURE(BM_detector_value, sql/quotes_16k, Detector::sql, "'" + repeated("x'||'"));
BENCHMARK_CAPTURE(BM_detector_value, html/long_1k, Detector::html, repeated("<a b=\"c\" ", 1024));
BENCHMARK_CAPTURE(BM_detector_value, html/long_16k, Detector::html, repeated("<a b=\"c\" "));
BENCHMARK_CAPTURE(BM_detector_value, shell/long_1k, Detector::shell, repeated("a'b\"c$(d ", 1024));
BENCHMARK_CAPTURE(BM_detector_value, shell/long_16k, Detector::shell, repeated("a'b\"c$(d "));
BENCHMARK_CAPTURE(BM_detector_value, path/long_1k, Detector::path, repeated("a/./b/", 1024));
BENCHMARK_CAPTURE(BM_detector_value, path/long_16k, Detector::path, repeated("a/./b/"));

}  // namespace
}  // namespace bastivo::bench
