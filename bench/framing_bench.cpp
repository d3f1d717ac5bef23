// Finding where each request of a pipelined buffer ends: frame_head on every
// head, then the body skipped by its length or walked by the chunk scanner,
// as the request handler does before it looks at the next head.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "engine/answer_scanner.h"
#include "engine/chunk_scanner.h"
#include "engine/head_framing.h"
#include "engine/head_parser.h"

namespace bastivo::bench {
namespace {

std::string chunked(const std::string& data, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::string part = data.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Eight requests, one after another in one buffer: plain GETs, form posts
// with a Content-Length, a chunked upload with an extension and a trailer.
std::string pipelined_requests() {
  const std::string form = "user=alice&item=1234&quantity=2&note=" + std::string(180, 'x');
  const std::string upload(1500, 'u');
  std::string chunks = chunked(upload, 256);
  chunks.insert(chunks.find("\r\n"), ";name=part");  // a chunk extension on the first size line
  chunks.replace(chunks.size() - 2, 2, "Checksum: 1f2e3d\r\n\r\n");
  const std::string common =
      "Host: shop.example.com\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0\r\n"
      "Accept: */*\r\nCookie: session=8f2a1c9e4b7d0a3f\r\n";
  std::string all;
  for (int round = 0; round < 2; ++round) {
    all += "GET /cart HTTP/1.1\r\n" + common + "\r\n";
    all += "POST /cart/add HTTP/1.1\r\n" + common +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
           "\r\n\r\n" + form;
    all += "POST /upload HTTP/1.1\r\n" + common + "Transfer-Encoding: chunked\r\n\r\n" + chunks;
    all += "GET /cart/summary?x=1 HTTP/1.1\r\n" + common + "\r\n";
  }
  return all;
}

struct Piece {
  std::size_t head_at;
  std::size_t head_length;
  std::size_t body_length;
  ParsedHead head;
};

void BM_frame_pipelined(benchmark::State& state) {
  const std::string buffer = pipelined_requests();
  // Where the heads are, found once with the parser (which reads their
  // header lines): the loop measures only the framing.
  std::vector<Piece> pieces;
  ParsedHead head;
  for (std::size_t at = 0; at < buffer.size();) {
    const int n = parse_head(buffer.data() + at, buffer.size() - at, head);
    if (n < 0) break;
    Framing framing;
    if (frame_head(buffer.data() + at, head, framing) != 0) break;
    std::size_t body = 0;
    if (framing.kind == BodyKind::length) body = framing.length;
    if (framing.kind == BodyKind::chunked) {
      ChunkScanner scanner;
      bool done = false;
      const long used = chunk_scan(scanner, buffer.data() + at + n, buffer.size() - at - n, done);
      if (used < 0 || !done) break;
      body = static_cast<std::size_t>(used);
    }
    pieces.push_back({at, static_cast<std::size_t>(n), body, head});
    at += static_cast<std::size_t>(n) + body;
  }
  if (pieces.size() != 8) {
    state.SkipWithError("the pipelined buffer did not frame into its 8 requests");
    return;
  }

  const uint64_t before = allocation_count();
  for (auto _ : state) {
    std::size_t consumed = 0;
    for (const Piece& p : pieces) {
      Framing framing;
      frame_head(buffer.data() + p.head_at, p.head, framing);
      const char* body = buffer.data() + p.head_at + p.head_length;
      if (framing.kind == BodyKind::chunked) {
        ChunkScanner scanner;
        bool done = false;
        consumed += static_cast<std::size_t>(chunk_scan(scanner, body, buffer.size() - (body - buffer.data()), done));
      } else {
        consumed += framing.length;
      }
      consumed += p.head_length;
    }
    benchmark::DoNotOptimize(consumed);
  }
  const uint64_t allocations = allocation_count() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pieces.size()));
  state.counters["buffer_bytes"] = static_cast<double>(buffer.size());
  state.counters["allocs_per_buffer"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_frame_pipelined);

// The chunk scanner alone over the upload body fed in 512-byte reads.
void BM_chunk_scan_in_reads(benchmark::State& state) {
  const std::string body = chunked(std::string(8000, 'd'), 100);
  for (auto _ : state) {
    ChunkScanner scanner;
    bool done = false;
    long total = 0;
    for (std::size_t at = 0; at < body.size() && !done; at += 512) {
      const std::size_t n = std::min<std::size_t>(512, body.size() - at);
      total += chunk_scan(scanner, body.data() + at, n, done);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_chunk_scan_in_reads);

// The backend's answer to a small page as the engine sees it in one read:
// the scanner walks the head line by line and skips the body by its length.
void BM_answer_scan_small_page(benchmark::State& state) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Sat, 19 Dec 2026 00:40:00 GMT\r\n"
      "Content-Type: text/html\r\nContent-Length: 600\r\nLast-Modified: Sat, 19 Dec 2026 00:30:00 GMT\r\n"
      "Connection: keep-alive\r\nETag: \"6763b1a8-258\"\r\nAccept-Ranges: bytes\r\n\r\n" +
      std::string(600, 'p');
  uint32_t answers = 0;
  for (auto _ : state) {
    AnswerScanner scanner;
    answer_expect(scanner, false);
    answer_scan(scanner, answer.data(), answer.size());
    answers += answers_complete(scanner) ? 1 : 0;
    benchmark::DoNotOptimize(answers);
  }
  if (answers != state.iterations()) state.SkipWithError("the answer was not seen to its end");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_answer_scan_small_page);

}  // namespace
}  // namespace bastivo::bench
