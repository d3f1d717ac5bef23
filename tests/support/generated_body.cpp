/*
 * Computes any range of a pseudo-random byte stream and the SHA-256 of its start. generate_bytes
 * walks the range in 8-byte blocks, block derives each from seed and index, and put_block writes
 * the part wanted. The string and hash functions both go through generate_bytes, so their bytes
 * agree.
 */
#include "tests/support/generated_body.h"

#include "tests/support/sha256.h"

#include <cstring>
#include <vector>

namespace bastivo::test {

namespace {

// splitmix64's finaliser: every 8-byte block of the stream is the mix of its
// index, so any offset can be produced without producing what lies before it.
uint64_t block(uint64_t seed, uint64_t index) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + index + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Writes bytes from to to - 1 of value, lowest first; shifting keeps the stream independent of
// host byte order.
void put_block(uint64_t value, unsigned char* out, unsigned from, unsigned to) {
  for (unsigned i = from; i < to; ++i) {
    *out++ = static_cast<unsigned char>(value >> (8 * i));
  }
}

}  // namespace

void generate_bytes(uint64_t seed, uint64_t offset, char* out, std::size_t length) {
  auto* p = reinterpret_cast<unsigned char*>(out);
  while (length > 0) {
    const uint64_t index = offset / 8;
    const unsigned from = static_cast<unsigned>(offset % 8);
    // With offset 6 and length 5, the first block gives bytes 6 and 7, the next bytes 0 to 2.
    const unsigned to = length < 8u - from ? from + static_cast<unsigned>(length) : 8u;
    put_block(block(seed, index), p, from, to);
    p += to - from;
    offset += to - from;
    length -= to - from;
  }
}

std::string generated_bytes(uint64_t n, uint64_t seed) {
  std::string out(n, '\0');
  generate_bytes(seed, 0, out.data(), out.size());
  return out;
}

std::string generated_sha256(uint64_t n, uint64_t seed) {
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  for (uint64_t offset = 0; offset < n;) {
    const std::size_t piece = n - offset < buf.size() ? static_cast<std::size_t>(n - offset) : buf.size();
    generate_bytes(seed, offset, buf.data(), piece);
    sha.update(buf.data(), piece);
    offset += piece;
  }
  return sha.hex();
}

}  // namespace bastivo::test
