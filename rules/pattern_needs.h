// What any match of a compiled pattern needs of its subject.
//
// The library analyses every pattern when it compiles it: the shortest
// string a match can be, a byte every match starts with or the set of bytes
// one may start with, a byte every match contains. Before it runs a pattern
// it checks the subject against these and gives up at once when they fail.
// The request checks run over a hundred patterns over the same target;
// doing that test here, against one summary of the target's bytes, spares
// each pattern that fails it its call. Beside the library's findings come the
// words and signs the pattern's source says every match holds
// (rules/required_literals.h), tested against the pairs of bytes the target
// holds: most rules are about a word or a sign no ordinary target has.
// Nothing is concluded that running the pattern would not conclude: a
// pattern this says cannot match finds no match when run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "rules/pattern.h"

namespace bastivo {

// The slot of a pair of bytes (letters in lower case) in a subject's set of
// pairs.
inline unsigned byte_pair_slot_folded(uint32_t a, uint32_t b) { return ((a << 8 | b) * 0x9E3779B1u) >> 20; }
inline unsigned byte_pair_slot(unsigned char a, unsigned char b) {
  return byte_pair_slot_folded(ascii_lower(a), ascii_lower(b));
}

// What a subject holds, as bits that a key sets: the pairs of adjacent
// bytes, without regard to case, as 4096 slots that a pair sets (two pairs
// may share one: a slot set says a pair may be there); then the bytes
// present, each also in its other case (ASCII, as the library's default
// character tables fold them). One table, so that a string of one byte and a
// string of more are tested the same way.
struct SubjectBytes {
  static constexpr unsigned kPairSlots = 4096;
  static constexpr unsigned kByteKeys = kPairSlots;  // key of byte b: kByteKeys + b
  uint64_t words[(kPairSlots + 256) / 64] = {};

  bool test(unsigned key) const { return (words[key >> 6] >> (key & 63)) & 1; }
  bool has(unsigned byte) const { return test(kByteKeys + byte); }
  const uint64_t* byte_words() const { return words + kByteKeys / 64; }
};

// Summarises the first length bytes of subject (which may be null when
// length is 0), into out or as the result.
void summarise_subject(const char* subject, std::size_t length, SubjectBytes& out);
SubjectBytes subject_bytes(const char* subject, std::size_t length);

// The strings of the clauses of a pattern's needs (each clause met by every
// match when one of its strings is in the subject), laid out for the test
// that runs for every rule of every request: in one block, a clause's
// strings grouped by the key of their byte (one byte long) or of their first
// pair, the distinct keys side by side so that looking them up is a run of
// independent loads, and the slots of the rest of a longer string's pairs
// read only when its key is there. In 16-bit units:
//   clause:  [end of the clause] [n] n keys, n offsets of their groups, groups
//   group:   the strings whose first key it is, up to the next group
//   string:  [m] m slots of its other pairs
using NeedStrings = std::vector<uint16_t>;

struct PatternNeeds {
  // The code the needs were taken from. They apply to that code only: a
  // match with any other code (a recompiled pattern) ignores them.
  const pcre2_code* code = nullptr;
  std::size_t min_length = 0;
  int16_t first = -1;  // every match starts with this byte (either case), or -1
  int16_t last = -1;   // every match contains this byte (either case), or -1
  bool start_set = false;
  uint64_t start_bits[4] = {};  // with start_set: the bytes a match can start with
  NeedStrings strings;
};

// Takes what the library knows about code, and what source (the pattern code
// was compiled from, with no options) says every match holds. Null code
// gives needs that hold for any subject.
PatternNeeds pattern_needs(const pcre2_code* code, std::string_view source = {});

inline bool clauses_may_hold(const NeedStrings& strings, const SubjectBytes& bytes) {
  const uint16_t* d = strings.data();
  const std::size_t size = strings.size();
  std::size_t p = 0;
  while (p < size) {
    const std::size_t clause_end = d[p];
    const std::size_t n = d[p + 1];
    const uint16_t* keys = d + p + 2;
    const uint16_t* groups = keys + n;
    bool met = false;
    for (std::size_t k = 0; k < n && !met; ++k) {
      if (!bytes.test(keys[k])) continue;
      const std::size_t group_end = k + 1 < n ? groups[k + 1] : clause_end;
      for (std::size_t q = groups[k]; q < group_end && !met; q += 1 + d[q]) {
        met = true;
        for (std::size_t r = q + 1; r <= q + d[q]; ++r) {
          if (!bytes.test(d[r])) {
            met = false;
            break;
          }
        }
      }
    }
    if (!met) return false;
    p = clause_end;
  }
  return true;
}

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
    const uint64_t* present = bytes.byte_words();
    for (int i = 0; i < 4; ++i) any |= needs.start_bits[i] & present[i];
    if (any == 0) return false;
  }
  return clauses_may_hold(needs.strings, bytes);
}

}  // namespace bastivo
