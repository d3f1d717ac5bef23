/*
 * Checks how the client's address is picked from forwarded address lists. forwarded_client gets
 * the header lines, the peer's address and the trusted networks; it treats the lines as one list
 * and passes over trusted entries from the right until it meets one that is not. An empty or
 * unreadable list gives the peer instead.
 */
#include "engine/forwarded_for.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bastivo {
namespace {

IpAddress ip(const char* text) {
  IpAddress address;
  // ASSERT_TRUE cannot be used in a function that returns a value, so a bad text is reported and
  // the test goes on.
  EXPECT_TRUE(parse_ip(text, address)) << text;
  return address;
}

TEST(ForwardedFor, TheRightMostUntrustedEntryIsTheClient) {
  std::vector<IpNetwork> trusted(2);
  ASSERT_TRUE(parse_ip_network("10.0.0.0/8", trusted[0]));
  ASSERT_TRUE(parse_ip_network("2001:db8:ffff::1", trusted[1]));
  const IpAddress peer = ip("10.0.0.1");
  const struct {
    std::vector<std::string> lines;
    const char* client;
  } cases[] = {
      {{"198.51.100.9"}, "198.51.100.9"},
      {{" 198.51.100.9 "}, "198.51.100.9"},
      {{"192.0.2.1, 198.51.100.9"}, "198.51.100.9"},
      {{"192.0.2.1,198.51.100.9,10.1.1.1"}, "198.51.100.9"},
      {{"192.0.2.1", "198.51.100.9, 10.2.2.2"}, "198.51.100.9"},
      {{"2001:db8::7, 2001:db8:ffff::1"}, "2001:db8::7"},
      {{"[2001:db8::7]"}, "2001:db8::7"},
      {{"::ffff:192.0.2.3"}, "192.0.2.3"},
      // Every entry trusted: the one furthest from here.
      {{"10.9.9.9, 10.8.8.8"}, "10.9.9.9"},
      // Unreadable: the peer.
      {{}, "10.0.0.1"},
      {{""}, "10.0.0.1"},
      {{"unknown"}, "10.0.0.1"},
      {{"198.51.100.9, unknown"}, "10.0.0.1"},
      {{"198.51.100.9,,192.0.2.1"}, "10.0.0.1"},
      {{"198.51.100.9,"}, "10.0.0.1"},
      {{"198.51.100.9:443"}, "10.0.0.1"},
      {{"198.51.100.9", "_hidden"}, "10.0.0.1"},
      {{"192.0.2.1 198.51.100.9"}, "10.0.0.1"},
      {{"client.example"}, "10.0.0.1"},
      {{"fe80::1%eth0"}, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    std::vector<Span> lines(c.lines.begin(), c.lines.end());
    EXPECT_EQ(ip_text(forwarded_client(lines, peer, trusted)), c.client) << testing::PrintToString(c.lines);
  }
}

TEST(ForwardedFor, WithNothingTrustedTheLastEntryIsTheClient) {
  const std::vector<Span> lines = {"192.0.2.1, 198.51.100.9"};
  EXPECT_EQ(ip_text(forwarded_client(lines, ip("127.0.0.1"), {})), "198.51.100.9");
}

}  // namespace
}  // namespace bastivo
