// Balancers of either family: a dual-stack firewall that takes PROXY
// headers from an IPv6 network and from one IPv4 address, whose IPv4 peer
// arrives v4-mapped and is still the listed address; an IPv6 peer outside
// the network is refused its header and served its plain requests.
//
// Runs in a network namespace of its own (e2e_tls/main.cpp), whose
// loopback interface the test gives its IPv6 addresses.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/origin.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

const char kBalancer[] = "fd00:1::1";
const char kStranger[] = "fd00:2::1";

// The first field of the access log line of target.
std::string logged_client(const Firewall& firewall, const std::string& target) {
  if (!firewall.wait_for_access_log("GET " + target + " ")) return "(no line)";
  const std::string log = firewall.access_log();
  const std::size_t at = log.find("GET " + target + " ");
  const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  return log.substr(line, log.find(' ', line) - line);
}

TEST(RealIpNet, BalancersOfEitherFamilyAreKnownByTheirAddress) {
  ASSERT_EQ(private_network_failure(), "") << "unshare -rn must work for this user";
  for (const char* address : {kBalancer, kStranger}) ASSERT_EQ(add_loopback_address(address), "");
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_address = "::";
  options.extra_elements =
      R"(<real-ip proxy_protocol="1"><from ip="fd00:1::/64"/><from ip="127.0.0.1"/></real-ip>)";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());

  const struct {
    const char* source;
    const char* host;
    const char* target;
    std::string bytes;
    int status;
    const char* client;  // in the access log; null: refused
  } cases[] = {
      {kBalancer, "::1", "/v6-balancer", "PROXY TCP4 192.0.2.9 127.0.0.1 1 80\r\n", 200, "192.0.2.9"},
      {kBalancer, "::1", "/v6-client", "PROXY TCP6 2001:db8::9 ::1 1 80\r\n", 200, "2001:db8::9"},
      {"127.0.0.1", "127.0.0.1", "/v4-balancer", "PROXY TCP4 198.51.100.3 127.0.0.1 1 80\r\n", 200,
       "198.51.100.3"},
      {kStranger, "::1", "/stranger-header", "PROXY TCP4 192.0.2.10 127.0.0.1 1 80\r\n", 400, nullptr},
      {kStranger, "::1", "/stranger-plain", "", 200, kStranger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RawClient client;
    ASSERT_TRUE(client.connect_from(c.source, firewall.port(), kDefaultTimeout, c.host));
    ASSERT_TRUE(client.send_all(c.bytes + "GET " + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, c.status);
    if (c.client != nullptr) {
      EXPECT_EQ(logged_client(firewall, c.target), c.client);
    }
  }
  ASSERT_TRUE(firewall.wait_for_attack_log("BAD_REQUEST:PROXY"));
  EXPECT_NE(firewall.attack_log().find(std::string(kStranger) + " - - ["), std::string::npos)
      << firewall.attack_log();
  for (const OriginRequest& r : origin.requests()) EXPECT_NE(r.target, "/stranger-header");
  EXPECT_EQ(origin.requests().size(), 4u);
}

}  // namespace
}  // namespace bastivo::test
