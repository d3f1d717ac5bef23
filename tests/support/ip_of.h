// Addresses written in the tests as text.
#pragma once

#include <gtest/gtest.h>

#include "base/ip_address.h"

namespace bastivo::test {

// The address text names; a text that is none fails the test.
inline IpAddress ip_of(const char* text) {
  IpAddress address;
  EXPECT_TRUE(parse_ip(text, address)) << text;
  return address;
}

}  // namespace bastivo::test
