// The values of a request target that the detectors read: the path, and the
// value of each query parameter, each decoded of its escapes as the
// application behind the site will decode it.
//
// The query (after the first '?') is split at '&', each part at its first
// '=' (a part without one is all value), before anything is decoded, so that
// an escaped %26 or %3D stays inside its value as it does for the
// application. The path is decoded without, each query value with '+' as a
// blank (checks/decoded_target.h, decode_escapes). Empty values are left
// out. Each value carries the bits of the detectors its bytes may concern.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/span.h"
#include "checks/decoded_target.h"
#include "checks/detector.h"

namespace bastivo {

struct TargetValue {
  uint16_t start = 0;  // in TargetValues::buffer
  uint16_t length = 0;
  ValueBytes bytes = 0;
};

struct TargetValues {
  // Every value holds a byte of the target and is followed by a separator,
  // except perhaps the last: half the target's length, and the path.
  static constexpr std::size_t kMaxValues = kDecodedCapacity / 2 + 2;

  std::size_t count = 0;
  ValueBytes bytes = 0;  // of all values together
  TargetValue values[kMaxValues];
  char buffer[kDecodedCapacity];

  Span value(std::size_t i) const { return Span(buffer + values[i].start, values[i].length); }
};

// Fills out from target (read up to kDecodedCapacity bytes). Allocates
// nothing.
void target_values(Span target, TargetValues& out);

}  // namespace bastivo
