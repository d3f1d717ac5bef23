// find_client_hello over arbitrary bytes: what the firewall reads off a TLS
// socket before the library sees anything. The first byte chooses whether a
// ChangeCipherSpec may come first and how far the scan may look; the rest
// is what the socket holds. Besides the sanitizers it checks what the
// engine relies on: a complete span lies inside the bytes and holds at
// least one record; a partial answer asks for more than there is and no
// more than the limit; the answer for the span's own bytes is the same
// span; one byte short of it, the scan waits for more.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/tls_hello.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;

constexpr size_t kLook = 6 + 5 + 16384;

HelloSpan scan(const uint8_t* data, size_t size, size_t limit, bool ccs) {
  // A block of exactly the size, so that a read past it shows.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  return find_client_hello(bytes.get(), size, limit, ccs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ccs = (data[0] & 1) != 0;
  const size_t limit = (data[0] & 2) != 0 ? 64 : kLook;
  ++data;
  --size;
  const HelloSpan span = scan(data, size, limit, ccs);
  if (span.scan == HelloScan::partial) {
    FUZZ_CHECK(span.needed > size);
    FUZZ_CHECK(span.needed <= limit);
  }
  if (span.scan != HelloScan::complete) return 0;
  FUZZ_CHECK(span.skip == 0 || (ccs && span.skip == 6));
  FUZZ_CHECK(span.length >= 5 + 1);
  const size_t end = span.skip + span.length;
  FUZZ_CHECK(end <= size && end <= limit);
  const HelloSpan again = scan(data, end, limit, ccs);
  FUZZ_CHECK(again.scan == HelloScan::complete && again.skip == span.skip && again.length == span.length);
  const HelloSpan short_one = scan(data, end - 1, limit, ccs);
  FUZZ_CHECK(short_one.scan == HelloScan::partial && short_one.needed == end);
  return 0;
}
