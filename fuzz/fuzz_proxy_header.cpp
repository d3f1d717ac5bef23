// parse_proxy_header over arbitrary bytes, as they arrive on a connection
// from a balancer. Besides the sanitizers it checks what the engine relies
// on: a header read is never longer than the bytes nor than the longest
// accepted (107 bytes for version 1); it is read the same from exactly its
// own bytes, so nothing after it was looked at, and one byte fewer asks for
// more; bytes refused stay refused whatever follows; and whatever is or
// may become a header bears a signature.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/proxy_header.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;

bool same(const ProxyHeader& a, const ProxyHeader& b) {
  return a.version == b.version && a.local == b.local && a.source == b.source && a.destination == b.destination &&
         a.source_port == b.source_port && a.destination_port == b.destination_port && a.length == b.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Its own copy, so that a read past the bytes is caught.
  std::unique_ptr<char[]> bytes(new char[size + 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const Span input(bytes.get(), size);

  ProxyHeader header;
  const char* problem = nullptr;
  const ProxyStatus status = parse_proxy_header(input, header, &problem);
  const ProxySignature signature = proxy_signature(input);

  if (status == ProxyStatus::invalid) {
    FUZZ_CHECK(problem != nullptr && *problem != '\0');
    FUZZ_CHECK(header.length == 0);
    // Refused bytes stay refused, whichever byte comes next.
    for (const char next : {'\0', '\n', 'P', '\xFF'}) {
      bytes[size] = next;
      ProxyHeader longer;
      FUZZ_CHECK(parse_proxy_header(Span(bytes.get(), size + 1), longer) == ProxyStatus::invalid);
    }
    return 0;
  }
  FUZZ_CHECK(signature != ProxySignature::no);
  if (status == ProxyStatus::incomplete) {
    FUZZ_CHECK(header.length == 0);
    FUZZ_CHECK(size < kProxyHeaderMax);
    return 0;
  }

  FUZZ_CHECK(signature == ProxySignature::yes);
  FUZZ_CHECK(header.version == 1 || header.version == 2);
  FUZZ_CHECK(header.length > 0 && header.length <= size && header.length <= kProxyHeaderMax);
  if (header.version == 1) {
    FUZZ_CHECK(header.length <= kProxyV1Max);
    FUZZ_CHECK(input.substr(header.length - 2, 2) == "\r\n");
  }
  if (header.local) FUZZ_CHECK(header.source == IpAddress{} && header.source_port == 0);

  // Exactly its own bytes read the same; one fewer asks for more.
  const std::string own(input.substr(0, header.length));
  ProxyHeader again;
  FUZZ_CHECK(parse_proxy_header(own, again) == ProxyStatus::done);
  FUZZ_CHECK(same(again, header));
  ProxyHeader shorter;
  FUZZ_CHECK(parse_proxy_header(Span(own.data(), own.size() - 1), shorter) == ProxyStatus::incomplete);
  return 0;
}
