// What any match of a compiled pattern needs of its subject.
//
// The library analyses every pattern when it compiles it: the shortest
// string a match can be, a byte every match starts with or the set of bytes
// one may start with, a byte every match contains. Before it runs a pattern
// it checks the subject against these and gives up at once when they fail.
// The request checks run some seventy patterns over the same target, and
// for ordinary targets nearly half of them fail exactly there; doing that
// test here, against one summary of the target's bytes, spares each of those
// patterns its call. Nothing is concluded that the library would not
// conclude itself: a pattern this says cannot match finds no match when run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/pattern.h"

namespace bastivo {

// The bytes present in a subject, each also in its other case (ASCII, as
// the library's default character tables fold them), 256 bits.
struct SubjectBytes {
  uint64_t bits[4] = {};

  bool has(unsigned byte) const { return (bits[byte >> 6] >> (byte & 63)) & 1; }
};

// Summarises the first length bytes of subject (which may be null when
// length is 0).
SubjectBytes subject_bytes(const char* subject, std::size_t length);

struct PatternNeeds {
  // The code the needs were taken from. They apply to that code only: a
  // match with any other code (a recompiled pattern) ignores them.
  const pcre2_code* code = nullptr;
  std::size_t min_length = 0;
  int16_t first = -1;  // every match starts with this byte (either case), or -1
  int16_t last = -1;   // every match contains this byte (either case), or -1
  bool start_set = false;
  uint64_t start_bits[4] = {};  // with start_set: the bytes a match can start with
};

// Takes what the library knows about code (null gives needs that hold for
// any subject).
PatternNeeds pattern_needs(const pcre2_code* code);

// False when no subject of this length with these bytes can hold a match of
// code; true otherwise, also when the needs belong to other code. Inline: it
// runs for every rule of every request.
inline bool pattern_may_match(const PatternNeeds& needs, const pcre2_code* code, const SubjectBytes& bytes,
                              std::size_t length) {
  if (needs.code == nullptr || needs.code != code) return true;
  if (length < needs.min_length) return false;
  // The library keeps no public record of whether these bytes are caseless;
  // the summary holds every letter in both cases, so either case passes,
  // which is never stricter than the library.
  if (needs.first >= 0 && !bytes.has(static_cast<unsigned>(needs.first))) return false;
  if (needs.last >= 0 && !bytes.has(static_cast<unsigned>(needs.last))) return false;
  if (needs.start_set) {
    uint64_t any = 0;
    for (int i = 0; i < 4; ++i) any |= needs.start_bits[i] & bytes.bits[i];
    if (any == 0) return false;
  }
  return true;
}

}  // namespace bastivo
