// Addresses of both families: what is read, what is written back, and what a
// client is counted under.
#include "base/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "tests/support/ip_of.h"

namespace bastivo {
namespace {

using test::ip_of;

// Each text, read, is written in its one standard form: RFC 5952 for IPv6
// (its own examples among them), plain dotted decimal for IPv4 however it
// arrived.
TEST(IpAddress, EveryFormIsWrittenInItsStandardText) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      // A client of a dual-stack socket is plain IPv4.
      {"::ffff:10.0.0.5", "10.0.0.5"},
      {"::FFFF:0a00:0005", "10.0.0.5"},
      {"[::ffff:127.0.0.1]", "127.0.0.1"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      // 4.1: no leading zeros; 4.3: lower case.
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:DB8::A", "2001:db8::a"},
      // 4.2.1: the run as long as it can be; 4.2.2: never one group alone.
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      // 4.2.3: the longest run, the first of two equal ones.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"fe80::1:2:3:4", "fe80::1:2:3:4"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      // An IPv4 tail that is no v4-mapped address is written in hexadecimal.
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : cases) {
    const IpAddress address = ip_of(c.text);
    char text[kIpTextSize];
    EXPECT_EQ(format_ip(address, text), std::strlen(c.written)) << c.text;
    EXPECT_STREQ(text, c.written) << c.text;
    EXPECT_EQ(ip_text(address), c.written);
    // And the written form reads back as the same address.
    EXPECT_EQ(ip_of(text), address) << c.text;
  }
}

// The C library writes the same RFC 5952 text wherever it does not choose a
// dotted tail (for ::/96 and ::ffff:0:0/96): addresses made of groups that
// are mostly zero, so that every placement of runs is met.
TEST(IpAddress, TheTextAgreesWithTheCLibrary) {
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int n = 0; n < 20000; ++n) {
    IpAddress address;
    for (int group = 0; group < 8; ++group) {
      const uint32_t r = next() >> 8;
      const uint16_t value = (r & 3) != 0 ? 0 : static_cast<uint16_t>(r >> 2);
      address.bytes[2 * group] = static_cast<uint8_t>(value >> 8);
      address.bytes[2 * group + 1] = static_cast<uint8_t>(value);
    }
    bool leading_zero = true;
    for (int i = 0; i < 10; ++i) leading_zero = leading_zero && address.bytes[i] == 0;
    if (leading_zero) continue;
    char theirs[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, address.bytes.data(), theirs, sizeof theirs), nullptr);
    EXPECT_EQ(ip_text(address), theirs);
  }
}

TEST(IpAddress, TextsThatAreNoAddressAreRefused) {
  for (const char* text : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "1.2.3.4 ",
                           "[1.2.3.4]", "[::1", "::1]", "1:2:3:4:5:6:7:8:9", "1::2::3", "fe80::1%lo", "::1/128",
                           "2001:db8::g", "12345::", "[]", "::ffff:1.2.3.4.5"}) {
    IpAddress address = IpAddress::v4(77);
    EXPECT_FALSE(parse_ip(text, address)) << text;
    EXPECT_EQ(address, IpAddress::v4(77)) << text;
  }
}

TEST(IpAddress, IPv4IsHeldAsItsValue) {
  const IpAddress address = IpAddress::v4(0x0A000005);
  EXPECT_TRUE(address.is_v4());
  EXPECT_EQ(address.v4_value(), 0x0A000005u);
  EXPECT_EQ(ip_of("10.0.0.5"), address);
  EXPECT_FALSE(ip_of("::1").is_v4());
  EXPECT_EQ(ip_of("::1").v4_value(), 0u);
  // The unspecified IPv6 address is not 0.0.0.0.
  EXPECT_NE(IpAddress{}, IpAddress::v4(0));
  EXPECT_EQ(ip_fold(IpAddress::v4(0xC0A80114)), 0xC0A80114u);
}

// Socket addresses of both families, and the v4-mapped ones a dual-stack
// socket gives for IPv4 clients, come out as the same address and port,
// and go back as the family the address belongs to.
TEST(IpAddress, SocketAddressesOfBothFamiliesRoundTrip) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8080);
  v4.sin_addr.s_addr = htonl(0x7F000002);
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = htons(8080);
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.2", &mapped.sin6_addr), 1);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(443);
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::7", &v6.sin6_addr), 1);

  const IpAddress from_v4 = ip_from_sockaddr(reinterpret_cast<const sockaddr*>(&v4));
  EXPECT_EQ(from_v4, ip_from_sockaddr(reinterpret_cast<const sockaddr*>(&mapped)));
  EXPECT_EQ(ip_text(from_v4), "127.0.0.2");
  EXPECT_EQ(port_from_sockaddr(reinterpret_cast<const sockaddr*>(&mapped)), 8080);
  const IpAddress from_v6 = ip_from_sockaddr(reinterpret_cast<const sockaddr*>(&v6));
  EXPECT_EQ(ip_text(from_v6), "2001:db8::7");
  EXPECT_EQ(port_from_sockaddr(reinterpret_cast<const sockaddr*>(&v6)), 443);

  sockaddr_storage out;
  ASSERT_EQ(ip_to_sockaddr(from_v4, 8080, out), sizeof(sockaddr_in));
  EXPECT_EQ(std::memcmp(&out, &v4, sizeof v4), 0);
  ASSERT_EQ(ip_to_sockaddr(from_v6, 443, out), sizeof(sockaddr_in6));
  EXPECT_EQ(std::memcmp(&out, &v6, sizeof v6), 0);

  sockaddr unix_family{};
  unix_family.sa_family = AF_UNIX;
  EXPECT_EQ(ip_from_sockaddr(&unix_family), IpAddress{});
  EXPECT_EQ(port_from_sockaddr(&unix_family), 0);
}

// IPv4 clients are counted one by one; IPv6 clients by the /64 they hold.
TEST(IpAddress, ClientsAreCountedByAddressOrByTheir64) {
  EXPECT_EQ(ip_client_key(ip_of("10.0.0.5")), ip_of("10.0.0.5"));
  EXPECT_NE(ip_client_key(ip_of("10.0.0.5")), ip_client_key(ip_of("10.0.0.6")));
  EXPECT_EQ(ip_client_key(ip_of("2001:db8:1:2::1")), ip_of("2001:db8:1:2::"));
  EXPECT_EQ(ip_client_key(ip_of("2001:db8:1:2:ffff:eeee:dddd:cccc")), ip_client_key(ip_of("2001:db8:1:2::1")));
  EXPECT_NE(ip_client_key(ip_of("2001:db8:1:3::1")), ip_client_key(ip_of("2001:db8:1:2::1")));
  // The IPv4 clients, all in ::/64 by their mapped form, stay apart.
  EXPECT_NE(ip_client_key(ip_of("::1")), ip_client_key(ip_of("10.0.0.5")));
  EXPECT_NE(ip_fold(ip_client_key(ip_of("2001:db8:1:2::1"))), ip_fold(ip_client_key(ip_of("2001:db8:1:3::1"))));
}

}  // namespace
}  // namespace bastivo
