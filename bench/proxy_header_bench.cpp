// What finding the client behind a balancer costs per connection: a PROXY
// header of either version read whole (as a balancer sends it, in one
// segment with the request after it) and byte by byte (the worst a peer can
// make the reader do: every prefix read again), and a forwarder's
// X-Forwarded-For list walked for its client.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/forwarded_for.h"
#include "engine/proxy_header.h"

namespace bastivo::bench {
namespace {

using namespace std::string_literals;

const std::string kV1 = "PROXY TCP6 2001:db8:85a3::8a2e:370:7334 2001:db8::1 51000 443\r\nGET / HTTP/1.1\r\n";
const std::string kV2 = "\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x14"s + "\xc0\x00\x02\x07\xc6\x33\x64\x01\xc7\x38\x01\xbb"s +
                        "\x01\x00\x02h2\x05\x00\x00"s + "GET / HTTP/1.1\r\n";

void read_whole(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    ProxyHeader header;
    benchmark::DoNotOptimize(parse_proxy_header(bytes, header));
    benchmark::DoNotOptimize(header);
  }
  ProxyHeader header;
  if (parse_proxy_header(bytes, header) != ProxyStatus::done) state.SkipWithError("the header was not read");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void read_byte_by_byte(benchmark::State& state, const std::string& bytes) {
  ProxyHeader header;
  parse_proxy_header(bytes, header);
  const std::size_t length = header.length;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= length; ++n) {
      ProxyHeader h;
      benchmark::DoNotOptimize(parse_proxy_header(Span(bytes.data(), n), h));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["header_bytes"] = static_cast<double>(length);
}

void BM_proxy_v1_whole(benchmark::State& state) { read_whole(state, kV1); }
void BM_proxy_v2_whole(benchmark::State& state) { read_whole(state, kV2); }
void BM_proxy_v1_byte_by_byte(benchmark::State& state) { read_byte_by_byte(state, kV1); }
void BM_proxy_v2_byte_by_byte(benchmark::State& state) { read_byte_by_byte(state, kV2); }
BENCHMARK(BM_proxy_v1_whole);
BENCHMARK(BM_proxy_v2_whole);
BENCHMARK(BM_proxy_v1_byte_by_byte);
BENCHMARK(BM_proxy_v2_byte_by_byte);

// Three proxies in a row, two of them trusted, and a client before them.
void BM_forwarded_for(benchmark::State& state) {
  std::vector<IpNetwork> trusted(2);
  parse_ip_network("10.0.0.0/8", trusted[0]);
  parse_ip_network("2001:db8:ffff::/48", trusted[1]);
  const std::vector<Span> lines = {"198.51.100.9, 203.0.113.4", "2001:db8:ffff::2, 10.1.2.3"};
  IpAddress peer;
  parse_ip("10.0.0.1", peer);
  for (auto _ : state) benchmark::DoNotOptimize(forwarded_client(lines, peer, trusted));
  if (ip_text(forwarded_client(lines, peer, trusted)) != "203.0.113.4") state.SkipWithError("wrong client");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_forwarded_for);

}  // namespace
}  // namespace bastivo::bench
