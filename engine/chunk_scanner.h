// The chunked transfer coding, read as it arrives: where a chunked body
// ends, in whatever pieces its bytes come. The request path follows a
// request's body with it, the answer scanner an answer's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bastivo {

// Incremental scanner of a chunked body: chunk-size lines (with extensions),
// chunk data, and the trailer section up to its empty line, every line ended
// by CR LF.
struct ChunkScanner {
  uint8_t state = 0;
  uint8_t digits = 0;
  // Set by a caller that holds the trailer section back: chunk_scan then
  // also returns where the last chunk's size line ends, and clears this.
  bool pause_at_trailers = false;
  uint64_t remaining = 0;  // data bytes left in the current chunk
};

// Scans up to length bytes of body. Returns how many of them belong to the
// body (all of them while the body goes on; fewer once it ends, with done set
// to true, or where the trailer section begins with pause_at_trailers), or
// -1 when the bytes are not a well-formed chunked body.
long chunk_scan(ChunkScanner& scanner, const char* data, std::size_t length, bool& done);

// The bytes of chunk data that come next, before any framing byte (0 when
// the next byte is framing): what a reader of the decoded body takes.
uint64_t chunk_data_left(const ChunkScanner& scanner);

// Whether the scanner has read the last chunk: what follows is the trailer
// section.
bool chunk_trailers_begun(const ChunkScanner& scanner);

}  // namespace bastivo
