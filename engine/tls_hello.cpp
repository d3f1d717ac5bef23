#include "engine/tls_hello.h"

#include <cstring>

namespace bastivo {

namespace {

constexpr unsigned char kChangeCipherSpec[] = {20, 3, 3, 0, 1, 1};
constexpr unsigned char kHandshakeRecord = 22;
constexpr unsigned char kClientHello = 1;
constexpr size_t kRecordHeader = 5;
constexpr size_t kHandshakeHeader = 4;
// The largest plaintext record TLS allows.
constexpr size_t kMaxRecord = 16384;

HelloSpan partial(size_t needed) {
  HelloSpan span;
  span.scan = HelloScan::partial;
  span.needed = needed;
  return span;
}

}  // namespace

HelloSpan find_client_hello(const unsigned char* bytes, size_t size, size_t limit, bool ccs_allowed) {
  HelloSpan invalid;
  size_t at = 0;
  if (ccs_allowed && size > 0 && bytes[0] == kChangeCipherSpec[0]) {
    const size_t have = size < sizeof kChangeCipherSpec ? size : sizeof kChangeCipherSpec;
    if (std::memcmp(bytes, kChangeCipherSpec, have) != 0) return invalid;
    if (have < sizeof kChangeCipherSpec) return partial(sizeof kChangeCipherSpec);
    at = sizeof kChangeCipherSpec;
  }
  const size_t start = at;
  // The handshake header may itself be split between records.
  unsigned char header[kHandshakeHeader];
  size_t header_have = 0;
  size_t message = 0;  // the ClientHello's length with its header, once known
  size_t carried = 0;  // handshake bytes of the records so far
  for (;;) {
    if (at + kRecordHeader > limit) return invalid;
    if (size < at + kRecordHeader) {
      // What has arrived of the record header must already be right.
      if (size > at && bytes[at] != kHandshakeRecord) return invalid;
      if (size > at + 1 && bytes[at + 1] != 3) return invalid;
      return partial(at + kRecordHeader);
    }
    const unsigned char* record = bytes + at;
    const size_t length = (static_cast<size_t>(record[3]) << 8) | record[4];
    if (record[0] != kHandshakeRecord || record[1] != 3 || length == 0 || length > kMaxRecord) return invalid;
    const size_t end = at + kRecordHeader + length;
    if (end > limit) return invalid;
    if (size < end) {
      // The ClientHello's type is known from the first byte of the first record.
      if (carried == 0 && size > at + kRecordHeader && record[kRecordHeader] != kClientHello) return invalid;
      return partial(end);
    }
    for (size_t i = 0; i < length && header_have < kHandshakeHeader; ++i) header[header_have++] = record[kRecordHeader + i];
    carried += length;
    if (message == 0 && header_have == kHandshakeHeader) {
      if (header[0] != kClientHello) return invalid;
      message = kHandshakeHeader + ((static_cast<size_t>(header[1]) << 16) | (static_cast<size_t>(header[2]) << 8) |
                                    header[3]);
    }
    at = end;
    if (message != 0 && carried >= message) {
      HelloSpan span;
      span.scan = HelloScan::complete;
      span.skip = start;
      span.length = at - start;
      return span;
    }
  }
}

}  // namespace bastivo
