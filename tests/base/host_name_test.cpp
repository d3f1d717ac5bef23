// Which texts name a host, and what a name resolves to.
#include "base/host_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bastivo {
namespace {

// The long entries test two limits separately. Three 63-letter labels, each with its dot, make 192
// characters; 61 more give 253, which passes, and 62 give 254, which fails although that last
// label is itself short enough.
TEST(HostName, NamesAndTextsThatAreNone) {
  struct Case {
    std::string text;
    bool name;
  };
  const Case cases[] = {
      {"localhost", true},
      {"backend.internal", true},
      {"app-1.example.com", true},
      {"example.com.", true},  // fully qualified
      {"_srv.example", true},
      {"x", true},
      {"1.example", true},
      {"0x7f", true},
      {std::string(63, 'a') + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {std::string(3 * 64, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, ".") + std::string(61, 'b'),
       true},  // 253 characters
      {std::string(3 * 64, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, ".") + std::string(62, 'b'),
       false},
      // Broken addresses are no names.
      {"1.2.3.256", false},
      {"1.2.3.4.5", false},
      {"300", false},
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {"-a.example", false},
      {"a-.example", false},
      {"a b", false},
      {"a/b", false},
      {"::1", false},
      {"a:80", false},
      {"bücher.example", false},
  };
  // A leading digit alone does not rule a name out ("1.example", "0x7f"), but digits and dots only
  // do ("300").
  for (const Case& c : cases) EXPECT_EQ(is_host_name(c.text), c.name) << c.text;
}

TEST(HostName, ResolvesNamesAndTakesLiteralsAsTheyAre) {
  std::vector<IpAddress> addresses;
  std::string error;
  ASSERT_TRUE(resolve_host("localhost", addresses, error)) << error;
  // Searched for, not compared with the whole list, since localhost may also resolve to ::1.
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), IpAddress::v4(0x7F000001)), addresses.end());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), addresses[i]), 1) << "given twice";
  }

  // The vector still holds localhost's addresses, so a size of one shows that a call replaces
  // earlier results. The size is asserted before element 0 is read.
  ASSERT_TRUE(resolve_host("[::1]", addresses, error));
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(ip_text(addresses[0]), "::1");
  ASSERT_TRUE(resolve_host("10.1.2.3", addresses, error));
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], IpAddress::v4(0x0A010203));

  // .invalid never resolves (RFC 6761).
  error.clear();
  EXPECT_FALSE(resolve_host("no-such-host.invalid", addresses, error));
  EXPECT_TRUE(addresses.empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace bastivo
