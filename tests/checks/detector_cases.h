// What the detector tests share: a table of values with one verdict, each
// row named by what it tries.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "checks/detector.h"

namespace bastivo::test {

struct DetectorCase {
  std::string value;
  const char* what;  // the technique, or the ordinary use it looks like
};

// Runs detector over every value of cases, as a rule would be given it;
// each must get verdict.
template <std::size_t N>
void expect_verdicts(Detector detector, const DetectorCase (&cases)[N], DetectorVerdict verdict) {
  static DetectorScratch scratch;
  for (const DetectorCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.value);
    EXPECT_EQ(detect(detector, c.value, scratch), verdict);
    // The checks run a detector only over values its pre-test lets through:
    // what it refuses, the pre-test must let through.
    if (verdict == DetectorVerdict::refuse) {
      EXPECT_TRUE(detector_may_apply(detector, value_bytes(c.value)));
    }
  }
}

}  // namespace bastivo::test
