// A deterministic stream of bytes for large transfers: any party can produce
// the same bytes from (seed, offset) without storing them, so a test knows the
// SHA-256 of a 64 MiB body without ever holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bastivo::test {

// Writes the bytes [offset, offset + length) of the stream for seed into out.
// The stream is binary (every byte value occurs) and the same on every run.
void generate_bytes(uint64_t seed, uint64_t offset, char* out, std::size_t length);

// The first n bytes of the stream for seed, as a string (for small n).
std::string generated_bytes(uint64_t n, uint64_t seed);

// Hex SHA-256 of the first n bytes of the stream for seed.
std::string generated_sha256(uint64_t n, uint64_t seed);

}  // namespace bastivo::test
