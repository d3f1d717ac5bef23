// Where the real program listens and whom it talks to, over IPv4 and IPv6:
// a listen address, an IPv6 client and an IPv6 backend, IPv4 clients of a
// dual-stack listener, a backend by host name, and the per-client limits
// that count an IPv6 client by its /64.
//
// The program runs in a network namespace of its own (main.cpp), so that
// the tests may give its loopback interface the addresses they need
// (fd00:1::/64 and fd00:2::/64 stand for two IPv6 subscribers).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/host_name.h"
#include "base/ip_address.h"
#include "tests/support/origin.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

// Two hosts of one /64 and one host of another.
const char kFirst[] = "fd00:1::1";
const char kNeighbour[] = "fd00:1::2";
const char kOther[] = "fd00:2::1";

class ListenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!private_network_failure().empty()) return;
    for (const char* address : {kFirst, kNeighbour, kOther, "fd00:1::3"}) {
      const std::string failure = add_loopback_address(address);
      if (!failure.empty()) setup_failure() = failure;
    }
  }
  void SetUp() override {
    ASSERT_EQ(private_network_failure(), "")
        << "these tests need a network namespace of their own, whose loopback interface they give addresses, "
           "and none could be made (unshare -rn must work for this user)";
    ASSERT_EQ(setup_failure(), "");
  }
  static std::string& setup_failure() {
    static std::string failure;
    return failure;
  }

  // A GET of target on a new connection to host:port from source (empty:
  // any), with a Host header; returns the response.
  static HttpResponse get(const std::string& host, uint16_t port, const std::string& target,
                          const std::string& source = {}) {
    RawClient client;
    if (source.empty()) {
      client.connect(port, kDefaultTimeout, host);
    } else {
      client.connect_from(source, port, kDefaultTimeout, host);
    }
    if (!client.connected()) return {};
    EXPECT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: shop.example\r\n\r\n"));
    return client.read_response();
  }
};

// Told to listen on one address, the firewall is reached there and nowhere
// else: 127.0.0.2 and not 127.0.0.1, ::1 and not IPv4.
TEST_F(ListenTest, ListensOnTheAddressItIsGiven) {
  Origin origin;
  for (const char* address : {"127.0.0.2", "::1", "[::1]"}) {
    SCOPED_TRACE(address);
    FirewallOptions options;
    options.backend_port = origin.port();
    options.listen_address = address;
    Firewall firewall(options);
    ASSERT_TRUE(firewall.start());
    EXPECT_EQ(get(firewall.host(), firewall.port(), "/here").status, 200);
    RawClient elsewhere;
    EXPECT_EQ(elsewhere.try_connect(firewall.port(), 2s, "127.0.0.1"), ECONNREFUSED);
    const std::string port = std::to_string(firewall.port());
    const std::string place = address[0] == '1' ? std::string(address) + ":" + port : "[::1]:" + port;
    EXPECT_NE(firewall.stdout_text().find("started on port " + port + "\nListening on " + place + "\n"),
              std::string::npos)
        << firewall.stdout_text();
    EXPECT_EQ(firewall.stop(SIGTERM), 0);
  }
}

// An IPv6 client reaches an IPv6 backend: the backend is told the client's
// address in its standard form, the access log writes it whole, and an IPv4
// client of the same dual-stack listener is plain IPv4 in both.
TEST_F(ListenTest, IPv6ClientsAndBackendAndIPv4ClientsOfADualStackListener) {
  OriginOptions on_v6;
  on_v6.address = "::1";
  Origin origin(on_v6);
  FirewallOptions options;
  options.backend_ip = "::1";
  options.backend_port = origin.port();
  options.listen_address = "::";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());

  EXPECT_EQ(get("::1", firewall.port(), "/from-loopback").status, 200);
  EXPECT_EQ(get("::1", firewall.port(), "/from-first", kFirst).status, 200);
  EXPECT_EQ(get("127.0.0.1", firewall.port(), "/from-ipv4").status, 200);
  ASSERT_TRUE(origin.wait_for_requests(3));
  EXPECT_EQ(origin.request(0).header("X-Forwarded-For"), "::1");
  EXPECT_EQ(origin.request(1).header("X-Forwarded-For"), "fd00:1::1");
  EXPECT_EQ(origin.request(2).header("X-Forwarded-For"), "127.0.0.1");
  // The line the backend got ends the head as the client's did.
  EXPECT_NE(origin.request(1).raw_head.find("\r\nX-Forwarded-For: fd00:1::1\r\n\r\n"), std::string::npos)
      << origin.request(1).raw_head;

  ASSERT_TRUE(firewall.wait_for_access_log("/from-ipv4"));
  const std::string log = firewall.access_log();
  EXPECT_NE(log.find("::1 - - ["), std::string::npos) << log;
  EXPECT_NE(log.find("fd00:1::1 - - ["), std::string::npos) << log;
  EXPECT_NE(log.find("\n127.0.0.1 - - ["), std::string::npos) << log;
  EXPECT_EQ(log.find("::ffff:"), std::string::npos) << log;
  // An IPv4 line is as it always was, byte for byte but for the time.
  const std::size_t at = log.find("\n127.0.0.1 - - [") + 1;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.starts_with("127.0.0.1 - - [")) << line;
  EXPECT_TRUE(line.ends_with(" ] \"GET /from-ipv4 HTTP/1.1 \" 200")) << line;
  EXPECT_EQ(line.size(), std::string("127.0.0.1 - - [17/Dec/2026 09:05:03 ] \"GET /from-ipv4 HTTP/1.1 \" 200").size())
      << line;
}

// DoS protection counts an IPv6 client with its whole /64: after one host
// floods, its neighbour is refused as damped, while another /64 and the
// IPv4 clients pass; the attack log names the address whole.
TEST_F(ListenTest, DosProtectionCountsAnIPv6ClientByIts64) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_address = "::";
  options.dos = true;
  options.dos_max = 3;
  options.dos_damp = 60;
  options.dos_timeout = 120;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());

  // Five requests of the host in one second, and a sixth after it: the
  // window that counted more than 3 closes, the host is refused and its /64
  // damped.
  const auto second = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  int64_t start_second;
  do {
    start_second = second();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(get("::1", firewall.port(), "/flood", kFirst).status, 200);
  } while (second() != start_second);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(get("::1", firewall.port(), "/flood", kFirst).status, 600);
  EXPECT_EQ(get("::1", firewall.port(), "/neighbour", kNeighbour).status, 600);
  EXPECT_EQ(get("::1", firewall.port(), "/other", kOther).status, 200);
  EXPECT_EQ(get("127.0.0.1", firewall.port(), "/ipv4").status, 200);
  ASSERT_TRUE(firewall.wait_for_attack_log("/neighbour"));
  const std::string attacks = firewall.attack_log();
  EXPECT_NE(attacks.find("fd00:1::1 - - ["), std::string::npos) << attacks;
  EXPECT_NE(attacks.find("fd00:1::2 - - ["), std::string::npos) << attacks;
  EXPECT_NE(attacks.find("\"GET /neighbour HTTP/1.1 \" 600 DOS_PROTECT:IP_UNDER_DAMP"), std::string::npos) << attacks;
  EXPECT_EQ(attacks.find("fd00:2::1"), std::string::npos) << attacks;
}

// The limit of connections per address counts an IPv6 client's /64 too.
TEST_F(ListenTest, TheConnectionLimitCountsAnIPv6ClientByIts64) {
  Origin origin;
  // With four event loops too: the count is the process's, whichever loops
  // the connections land on.
  for (const char* workers : {"", "4"}) {
    SCOPED_TRACE(std::string("workers: ") + workers);
    FirewallOptions options;
    options.backend_port = origin.port();
    options.listen_address = "::1";
    options.max_connections_per_ip = 2;
    options.workers = workers;
    Firewall firewall(options);
    ASSERT_TRUE(firewall.start());
    RawClient held[2];
    ASSERT_TRUE(held[0].connect_from(kFirst, firewall.port(), kDefaultTimeout, "::1"));
    ASSERT_TRUE(held[1].connect_from(kNeighbour, firewall.port(), kDefaultTimeout, "::1"));
    // The firewall has taken both before the next comes.
    for (RawClient& client : held) {
      ASSERT_TRUE(client.send_all("GET /held HTTP/1.1\r\nHost: a\r\n\r\n"));
      ASSERT_EQ(client.read_response().status, 200);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get("::1", firewall.port(), "/third", "fd00:1::3").status, 503);
    EXPECT_EQ(get("::1", firewall.port(), "/other", kOther).status, 200);
    ASSERT_TRUE(firewall.wait_for_attack_log("DOS_PROTECT:CONNECTIONS"));
    EXPECT_NE(firewall.attack_log().find("fd00:1::3 - - ["), std::string::npos) << firewall.attack_log();
  }
}

// Four event loops on a dual-stack listener: each loop listens on it, and
// IPv6 and IPv4 clients on many connections are all served.
TEST_F(ListenTest, FourLoopsServeIPv6AndIPv4ClientsOfADualStackListener) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_address = "::";
  options.workers = "4";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  ASSERT_TRUE(firewall.wait_for_stdout("point a browser")) << firewall.stdout_text();
  EXPECT_NE(firewall.stdout_text().find("4 event loops\n"), std::string::npos) << firewall.stdout_text();
  for (const char* host : {"::1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    std::vector<RawClient> clients(24);
    for (RawClient& c : clients) ASSERT_TRUE(c.connect(firewall.port(), kDefaultTimeout, host));
    for (RawClient& c : clients) ASSERT_TRUE(c.send_all("GET /both HTTP/1.1\r\nHost: a\r\n\r\n"));
    int served = 0;
    for (RawClient& c : clients) served += c.read_response().status == 200;
    EXPECT_EQ(served, 24);
  }
  EXPECT_EQ(firewall.stop(SIGTERM), 0);
}

// The trusted address may be IPv6: that one host passes rules that refuse
// its neighbours.
TEST_F(ListenTest, AnIPv6TrustedAddressPassesTheRules) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_address = "::1";
  options.trust_ip = kFirst;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"basic\">\n   <rule name=\"banned\" keyword=\"banned\" status=\"valid\" "
                           "group=\"1\"/>\n  </filter>\n";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  EXPECT_EQ(get("::1", firewall.port(), "/banned", kFirst).status, 200);
  EXPECT_EQ(get("::1", firewall.port(), "/banned", kNeighbour).status, 403);
}

// A backend named by host is resolved when the firewall starts and at each
// reload, and reached at what the name gives: the origin listens on the
// last of the name's addresses, so that where localhost is ::1 before
// 127.0.0.1 the firewall must go on to the next address when one refuses.
// A reload to a name that does not resolve keeps the backend in force.
TEST_F(ListenTest, ABackendNamedByHostIsResolvedAtStartAndReload) {
  std::vector<IpAddress> addresses;
  std::string why;
  ASSERT_TRUE(resolve_host("localhost", addresses, why)) << why;
  OriginOptions on_last;
  on_last.address = ip_text(addresses.back());
  Origin by_name(on_last);
  Origin by_address;
  FirewallOptions options;
  options.backend_port = by_address.port();
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  EXPECT_EQ(get("127.0.0.1", firewall.port(), "/by-address").status, 200);
  ASSERT_TRUE(by_address.wait_for_requests(1));

  struct Case {
    const char* name;
    std::string backend;
    std::string said;  // what the reload says after the path
    std::string target;  // asked for after it
  };
  const std::string path = firewall.dir().file("config.xml");
  const Case cases[] = {
      {"a name", "localhost", " is in force", "/after-name"},
      {"a name that does not resolve", "backend.invalid", ": the backend host backend.invalid does not resolve: ",
       "/after-broken-name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirewallOptions moved = firewall.options();
    moved.backend_ip = c.backend;
    moved.backend_port = by_name.port();
    ASSERT_TRUE(firewall.dir().write("config.xml", firewall_config_xml(moved)));
    const std::size_t before = firewall.stderr_text().size();
    ASSERT_EQ(::kill(firewall.pid(), SIGHUP), 0);
    for (int i = 0; i < 500 && firewall.stderr_text().find("reload: " + path, before) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(firewall.stderr_text().find("reload: " + path + c.said, before), std::string::npos)
        << firewall.stderr_text();
    EXPECT_EQ(get("127.0.0.1", firewall.port(), c.target).status, 200);
  }
  // Both requests after the reloads went to the name's address; none to the
  // address the first configuration gave.
  ASSERT_TRUE(by_name.wait_for_requests(2));
  EXPECT_EQ(by_name.request(0).target, "/after-name");
  EXPECT_EQ(by_name.request(1).target, "/after-broken-name");
  EXPECT_EQ(by_address.requests_served(), 1u);
}

// A reload that moves the firewall to another address of the same port
// listens there before it lets the old one go: a client that connects
// throughout is never refused, and afterwards only the new address answers.
TEST_F(ListenTest, AReloadMovesTheListenerWithoutRefusingAConnection) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_address = "0.0.0.0";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  FirewallOptions moved = firewall.options();
  moved.listen_address = "::";
  ASSERT_TRUE(firewall.dir().write("config.xml", firewall_config_xml(moved)));
  ASSERT_EQ(::kill(firewall.pid(), SIGHUP), 0);
  int refused = 0;
  for (int i = 0; i < 200 && !firewall.wait_for_stderr("is in force", 0ms); ++i) {
    RawClient client;
    if (client.try_connect(firewall.port(), 2s, "127.0.0.1") != 0) ++refused;
  }
  ASSERT_TRUE(firewall.wait_for_stderr("is in force")) << firewall.stderr_text();
  EXPECT_EQ(refused, 0);
  // Now dual-stack: IPv6 clients come in too, and IPv4 ones still do.
  EXPECT_EQ(get("::1", firewall.port(), "/v6").status, 200);
  EXPECT_EQ(get("127.0.0.1", firewall.port(), "/v4").status, 200);

  moved.listen_address = "::1";
  ASSERT_TRUE(firewall.dir().write("config.xml", firewall_config_xml(moved)));
  const std::size_t before = firewall.stderr_text().size();
  ASSERT_EQ(::kill(firewall.pid(), SIGHUP), 0);
  for (int i = 0; i < 500 && firewall.stderr_text().find("is in force", before) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(firewall.stderr_text().find("is in force", before), std::string::npos) << firewall.stderr_text();
  RawClient v4;
  EXPECT_EQ(v4.try_connect(firewall.port(), 2s, "127.0.0.1"), ECONNREFUSED);
  EXPECT_EQ(get("::1", firewall.port(), "/only-v6").status, 200);
}

}  // namespace
}  // namespace bastivo::test
