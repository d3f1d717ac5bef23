// Where a request's body ends, so that the next request head on the same
// connection is found where it begins and checked like the first.
//
// The firewall and the backend must agree on every message boundary, or a
// request hidden in what the firewall takes for a body reaches the backend
// unchecked. So a head whose framing a backend could read differently is
// refused outright, as request smuggling defences do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bastivo {

enum class BodyKind : uint8_t {
  none,     // no body: the next head follows at once
  length,   // Content-Length bytes follow
  chunked,  // a chunked body follows
};

struct Framing {
  BodyKind kind = BodyKind::none;
  uint64_t length = 0;  // BodyKind::length only
};

// Examines the raw bytes of a complete head (as accepted by parse_head) and
// says how its body is framed. Returns 0 with out filled, or -1 when the head
// must be refused: Content-Length and Transfer-Encoding together, differing
// Content-Length values, a Content-Length that is not a plain decimal number,
// a Transfer-Encoding whose last coding is not chunked (or that names chunked
// more than once), white space between a header name and its colon, a
// folded line (also one without a colon), a line of nothing but white space
// other than the empty line, and a carriage return not followed by a line
// feed or a NUL byte anywhere in the head.
int frame_head(const char* head, std::size_t length, Framing& out);

// Incremental scanner of a chunked body: chunk-size lines (with extensions),
// chunk data, and the trailer section up to its empty line.
struct ChunkScanner {
  uint8_t state = 0;
  uint8_t digits = 0;
  uint64_t remaining = 0;  // data bytes left in the current chunk
};

// Scans up to length bytes of body. Returns how many of them belong to the
// body (all of them while the body goes on; fewer once it ends, with done set
// to true), or -1 when the bytes are not a well-formed chunked body.
long chunk_scan(ChunkScanner& scanner, const char* data, std::size_t length, bool& done);

}  // namespace bastivo
