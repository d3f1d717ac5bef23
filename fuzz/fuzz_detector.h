// What the detector targets share: the input is one value, in a buffer of
// its own length (so that a read past its end is caught). Besides the
// sanitizers it checks what the request checks rely on: the verdict is the
// same when the value is read again with the scratch record the first run
// left behind, and a value the pre-test says the detector cannot concern
// (no byte its grammar needs) is never refused, since the checks do not
// run the detector over it. Inputs up to the longest value a request holds
// (-max_len, set by scripts/fuzz) show that the time stays linear: a parse
// that went back over the value would run into -timeout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "checks/detector.h"
#include "fuzz/fuzz_check.h"

namespace bastivo::fuzz {

inline int run_detector(Detector detector, const uint8_t* data, std::size_t size) {
  if (size > kDetectorValueCapacity) return 0;
  std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const Span value(bytes.get(), size);
  static DetectorScratch scratch;
  const DetectorVerdict first = detect(detector, value, scratch);
  FUZZ_CHECK(detect(detector, value, scratch) == first);
  if (!detector_may_apply(detector, value_bytes(value))) FUZZ_CHECK(first == DetectorVerdict::pass);
  return 0;
}

}  // namespace bastivo::fuzz
