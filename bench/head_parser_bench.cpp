// The head parser and the target split, on heads as browsers send them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/allocation_count.h"
#include "engine/head_framing.h"
#include "engine/head_parser.h"
#include "engine/split_target.h"

namespace bastivo::bench {
namespace {

// What a desktop browser sends for a page of a shop after a search.
const std::string kBrowserHead =
    "GET /products/shoes/running?color=blue&size=42 HTTP/1.1\r\n"
    "Host: shop.example.com\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: https://shop.example.com/search?q=shoes\r\n"
    "Cookie: session=8f2a1c9e4b7d0a3f; theme=dark\r\n"
    "Connection: keep-alive\r\n"
    "\r\n";

// A head with 60 header lines, as API gateways and tracing stacks make them.
std::string many_headers_head() {
  std::string head = "GET /api/v2/orders/1234/items?expand=product HTTP/1.1\r\nHost: api.example.com\r\n";
  for (int i = 1; i < 60; ++i) {
    head += "X-Trace-Field-" + std::to_string(i) + ": 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0b" +
            std::to_string(1000 + i) + "\r\n";
  }
  head += "\r\n";
  return head;
}

// The parse alone, or (with frame) all the request path reads of a
// complete head before it checks the request: the parse, which reads the
// limited headers' values, and the framing.
void run_parse(benchmark::State& state, const std::string& text, bool frame) {
  ParsedHead head;
  Framing framing;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    const int n = parse_head(text.data(), text.size(), head);
    if (frame) benchmark::DoNotOptimize(frame_head(text.data(), head, framing));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(head.lines.user_agent);
  }
  const uint64_t allocations = allocation_count() - before;
  if (parse_head(text.data(), text.size(), head) != static_cast<int>(text.size()) ||
      frame_head(text.data(), head, framing) != 0) {
    state.SkipWithError("the head did not parse to its end and frame");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["head_bytes"] = static_cast<double>(text.size());
  state.counters["headers"] = head.header_count;
  state.counters["allocs_per_parse"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_parse_head_browser(benchmark::State& state) { run_parse(state, kBrowserHead, false); }
BENCHMARK(BM_parse_head_browser);

void BM_parse_head_60_headers(benchmark::State& state) { run_parse(state, many_headers_head(), false); }
BENCHMARK(BM_parse_head_60_headers);

void BM_head_work_browser(benchmark::State& state) { run_parse(state, kBrowserHead, true); }
BENCHMARK(BM_head_work_browser);

void BM_head_work_60_headers(benchmark::State& state) { run_parse(state, many_headers_head(), true); }
BENCHMARK(BM_head_work_60_headers);

// A head that arrives in pieces is parsed again from the start on every
// read: the cost of the browser head delivered in four reads.
void BM_parse_head_browser_in_4_reads(benchmark::State& state) {
  ParsedHead head;
  const std::string& text = kBrowserHead;
  const std::size_t cuts[4] = {text.size() / 4, text.size() / 2, 3 * text.size() / 4, text.size()};
  for (auto _ : state) {
    int n = -1;
    for (std::size_t cut : cuts) n = parse_head(text.data(), cut, head);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_parse_head_browser_in_4_reads);

void BM_split_target(benchmark::State& state, const char* target) {
  const Span text(target);
  UrlParts parts;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    benchmark::DoNotOptimize(split_target(text, parts));
    benchmark::DoNotOptimize(parts.path);
  }
  const uint64_t allocations = allocation_count() - before;
  if (split_target(text, parts) != static_cast<int>(text.size()) || parts.path.empty()) {
    state.SkipWithError("the target did not split");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["allocs_per_split"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_split_target, short_path, "/index.html");
BENCHMARK_CAPTURE(BM_split_target, path_and_query, "/products/shoes/running?color=blue&size=42&sort=price");
BENCHMARK_CAPTURE(BM_split_target, absolute_form, "http://user:secret@shop.example.com:8080/cart/checkout?step=2");
BENCHMARK_CAPTURE(BM_split_target, long_query,
                  "/wp-admin/admin-ajax.php?action=heartbeat&_nonce=8f2a1c9e4b&interval=60&screen_id=dashboard"
                  "&has_focus=false&data%5Bwp-refresh-post-lock%5D%5Bpost_id%5D=1234&data%5Bwp-refresh-post-lock"
                  "%5D%5Block%5D=1700000000%3A1");

}  // namespace
}  // namespace bastivo::bench
