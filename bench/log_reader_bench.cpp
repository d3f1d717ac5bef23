// The log viewer's reader over an access log of 1,000,000 lines (about
// 130 MB), made once in a temporary directory: indexing the file (from the
// page cache and from the disk), reading the first and the last page of 25
// records, what the index holds, and searching the whole file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/log_reader.h"
#include "control/log_search.h"

namespace bastivo::bench {
namespace {

constexpr int kLines = 1000000;
constexpr std::size_t kPage = 25;

// The file and its directory, removed when the program ends.
struct BigLog {
  std::string dir;
  std::string path;
  uint64_t bytes = 0;

  BigLog() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/bastivo-logbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    path = dir + "/ac261217_090503.log";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    char line[256];
    for (int i = 0; i < kLines; ++i) {
      const int n = std::snprintf(line, sizeof line,
                                  "192.168.%d.%d - - [17/Dec/2026 %02d:%02d:%02d ] \"GET "
                                  "/shop/catalogue/item-%07d.html?ref=home&sort=price_asc&page=%d HTTP/1.1 \" 200\n",
                                  (i >> 8) & 255, i & 255, (i / 3600) % 24, (i / 60) % 60, i % 60, i, i % 97);
      std::fwrite(line, 1, static_cast<std::size_t>(n), f);
      bytes += static_cast<uint64_t>(n);
    }
    std::fclose(f);
  }
  ~BigLog() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

const BigLog& big_log() {
  static BigLog log;
  return log;
}

const LogIndex& opened() {
  static LogIndex index = [] {
    LogIndex i;
    log_open(i, LogKind::Access, big_log().path);
    return i;
  }();
  return index;
}

void BM_log_open(benchmark::State& state) {
  const BigLog& log = big_log();
  LogIndex index;
  for (auto _ : state) {
    if (log_open(index, LogKind::Access, log.path) != 0) state.SkipWithError("cannot open the log");
    benchmark::DoNotOptimize(index.starts.data());
  }
  state.counters["lines"] = static_cast<double>(log_count(index));
  state.counters["file_MB"] = static_cast<double>(log.bytes) / 1e6;
  state.counters["index_MB"] = static_cast<double>(index.starts.capacity() * sizeof(uint64_t)) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.bytes));
}
BENCHMARK(BM_log_open)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with the file's pages dropped from the page cache before each
// pass (as after a reboot), so that the time includes reading the disk.
void BM_log_open_cold(benchmark::State& state) {
  const BigLog& log = big_log();
  LogIndex index;
  for (auto _ : state) {
    state.PauseTiming();
    const int fd = open(log.path.c_str(), O_RDONLY);
    if (fd >= 0) {
      fdatasync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
    state.ResumeTiming();
    if (log_open(index, LogKind::Access, log.path) != 0) state.SkipWithError("cannot open the log");
    benchmark::DoNotOptimize(index.starts.data());
  }
  state.counters["lines"] = static_cast<double>(log_count(index));
}
BENCHMARK(BM_log_open_cold)->Unit(benchmark::kMillisecond)->Iterations(5);

void read_page_at(benchmark::State& state, std::size_t first) {
  const LogIndex& index = opened();
  std::vector<LogRecord> page;
  for (auto _ : state) {
    if (log_read(index, first, kPage, page) != static_cast<int>(kPage)) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page.data());
  }
}

void BM_log_first_page(benchmark::State& state) { read_page_at(state, 0); }
BENCHMARK(BM_log_first_page)->Unit(benchmark::kMicrosecond);

void BM_log_last_page(benchmark::State& state) { read_page_at(state, log_count(opened()) - kPage); }
BENCHMARK(BM_log_last_page)->Unit(benchmark::kMicrosecond);

// A whole scan with the filter a search dialog makes; found is how many
// records it found.
void search_with(benchmark::State& state, const LogFilter& filter) {
  const BigLog& log = big_log();
  const std::atomic<bool> cancel{false};
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    log_search({log.path}, LogKind::Access, filter, cancel,
               [&found](LogSearchBatch&& batch) { found += batch.starts.size(); });
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.bytes));
}

void BM_log_search_address(benchmark::State& state) {
  LogFilter filter;
  filter.has_address = parse_log_address("192.168.3.0/24", filter.address, filter.prefix);
  search_with(state, filter);
}
BENCHMARK(BM_log_search_address)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_log_search_text_and_time(benchmark::State& state) {
  LogFilter filter;
  filter.text = "ITEM-00009";
  filter.from = 20261217001000;
  filter.to = 20261217235959;
  search_with(state, filter);
}
BENCHMARK(BM_log_search_text_and_time)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every record found: the most the batches can carry.
void BM_log_search_everything(benchmark::State& state) { search_with(state, LogFilter{}); }
BENCHMARK(BM_log_search_everything)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace bastivo::bench
