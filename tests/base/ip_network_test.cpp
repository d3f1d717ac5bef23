/*
 * Table-driven tests that read an address or prefix network from text, write it back, and decide
 * which addresses it holds. The first test sends each text through parse_ip_network and
 * network_text, then parses the written form again and compares the two networks. The second
 * parses a network and an address separately and hands both to network_contains.
 */
#include "base/ip_network.h"

#include <gtest/gtest.h>

#include <string>

namespace bastivo {
namespace {

TEST(IpNetwork, ReadsAddressesAndNetworksAndWritesThemBack) {
  const struct {
    const char* text;
    const char* written;  // null: not a network
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"192.168.1.130/25", "192.168.1.128/25"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"1.2.3.4/32", "1.2.3.4"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"2001:db8::/32", "2001:db8::/32"},
      {"2001:db8:ffff::1/33", "2001:db8:8000::/33"},
      {"::/0", "::/0"},
      {"fe80::1/128", "fe80::1"},
      {"10.0.0.0/33", nullptr},
      {"::/129", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/08", nullptr},
      {"10.0.0.0/-8", nullptr},
      {"10.0.0.0/8/8", nullptr},
      {"10.0.0.0/ 8", nullptr},
      {"/8", nullptr},
      {"localhost", nullptr},
      {"", nullptr},
      {"1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    IpNetwork network;
    network.prefix = 7;  // left alone when the text is none
    const bool read = parse_ip_network(c.text, network);
    // A null written form doubles as the expected refusal. The assert has to stop the test here,
    // because a refused text has no string to compare further down.
    ASSERT_EQ(read, c.written != nullptr) << c.text;
    if (!read) {
      EXPECT_EQ(network.prefix, 7) << c.text;
      continue;
    }
    EXPECT_EQ(network_text(network), c.written) << c.text;
    IpNetwork again;
    ASSERT_TRUE(parse_ip_network(network_text(network), again)) << c.text;
    EXPECT_EQ(again, network) << c.text;
  }
}

TEST(IpNetwork, HoldsItsMembersOnly) {
  const struct {
    const char* network;
    const char* address;
    bool inside;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      // Every IPv4 address, but no IPv6 one.
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"0.0.0.0/0", "::", false},
      // An IPv4 client of a dual-stack socket is the IPv4 address.
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},
      {"2001:db8::/32", "2001:db8:1234::5", true},
      {"2001:db8::/32", "2001:db9::", false},
      {"2001:db8:8000::/33", "2001:db8:7fff::1", false},
      {"::/0", "2001:db8::1", true},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    IpNetwork network;
    IpAddress address;
    ASSERT_TRUE(parse_ip_network(c.network, network)) << c.network;
    ASSERT_TRUE(parse_ip(c.address, address)) << c.address;
    EXPECT_EQ(network_contains(network, address), c.inside) << c.address << " in " << c.network;
  }
}

}  // namespace
}  // namespace bastivo
