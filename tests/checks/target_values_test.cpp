// The values of a target that the detectors read: split as applications
// split a query, then decoded as they decode it.
#include "checks/target_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bastivo {
namespace {

std::vector<std::string> values_of(Span target) {
  static TargetValues values;
  target_values(target, values);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < values.count; ++i) out.emplace_back(values.value(i));
  return out;
}

TEST(TargetValues, ThePathAndEachQueryValueDecodedApart) {
  using V = std::vector<std::string>;
  EXPECT_EQ(values_of("/"), V({"/"}));
  EXPECT_EQ(values_of("/a+b/c%20d"), V({"/a+b/c d"}));  // '+' is a blank in the query only
  EXPECT_EQ(values_of("/s?q=a+b&page=2"), V({"/s", "a b", "2"}));
  // Names are not values; a part without '=' is all value; the first '='
  // ends the name.
  EXPECT_EQ(values_of("/s?flag&x=1=1&=v"), V({"/s", "flag", "1=1", "v"}));
  // Escaped separators stay inside their value, raw ones part values.
  EXPECT_EQ(values_of("/s?cmd=a%26b%3Dc&d=e"), V({"/s", "a&b=c", "e"}));
  // Empty values are left out.
  EXPECT_EQ(values_of("/s?a=&&b=&c"), V({"/s", "c"}));
  // Escapes as the decoded view undoes them: rounds, %u, overlong and
  // full-width forms; a malformed one kept. Backslashes and comment
  // delimiters are the detectors' own to read.
  EXPECT_EQ(values_of("/s?a=%2527&b=%u0027&c=%c0%a7&d=%ef%bc%87&e=%zz&f=a\\b/**/c"),
            V({"/s", "'", "'", "'", "'", "%zz", "a\\b/**/c"}));
}

TEST(TargetValues, EachValueTellsWhichDetectorsItCanConcern) {
  static TargetValues values;
  target_values("/shop/shoes?q=shoes&id=42&c=%27", values);
  ASSERT_EQ(values.count, 4u);
  EXPECT_TRUE(detector_may_apply(Detector::path, values.values[0].bytes));
  EXPECT_FALSE(detector_may_apply(Detector::sql, values.values[0].bytes));
  for (const std::size_t plain : {1u, 2u}) {
    for (const Detector d : {Detector::sql, Detector::html, Detector::shell, Detector::path}) {
      EXPECT_FALSE(detector_may_apply(d, values.values[plain].bytes)) << plain;
    }
  }
  EXPECT_TRUE(detector_may_apply(Detector::sql, values.values[3].bytes));
  EXPECT_TRUE(detector_may_apply(Detector::sql, values.bytes));
}

}  // namespace
}  // namespace bastivo
