// The client's own address behind a balancer or a proxy, against the real
// program: PROXY protocol headers of both versions sent by the test itself
// (whole, byte by byte, before TLS), refused from a peer that is not listed
// and required from one that is; X-Forwarded-For read from trusted
// forwarders only. What is asserted is where the address shows: the logs,
// the X-Forwarded-For line the backend gets, DoS protection and the limit
// of connections per address.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kV2Signature = "\r\n\r\n\0\r\nQUIT\n"s;

// A version 2 header for TCP over IPv4 from a.b.c.d:51000 to 127.0.0.1:80.
std::string v2_tcp4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return kV2Signature + "\x21\x11\x00\x0c"s + std::string{static_cast<char>(a), static_cast<char>(b),
                                                          static_cast<char>(c), static_cast<char>(d)} +
         "\x7f\x00\x00\x01\xc7\x38\x00\x50"s;
}

// A version 2 header for TCP over IPv6 from 2001:db8::77 port 51000, with a
// TLV after the addresses.
std::string v2_tcp6() {
  std::string source(16, '\0');
  source[0] = '\x20';
  source[1] = '\x01';
  source[2] = '\x0d';
  source[3] = '\xb8';
  source[15] = '\x77';
  std::string destination(16, '\0');
  destination[15] = '\x01';
  return kV2Signature + "\x21\x21\x00\x2b"s + source + destination + "\xc7\x38\x00\x50"s + "\x01\x00\x04h2h1"s;
}

// The value of the last X-Forwarded-For line: the one the firewall added.
std::string added_forwarded_for(const OriginRequest& request) {
  std::string last;
  for (const auto& [name, value] : request.headers) {
    if (name == "X-Forwarded-For") last = value;
  }
  return last;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

bool origin_saw(const Origin& origin, const std::string& target) {
  for (const OriginRequest& r : origin.requests()) {
    if (r.target == target) return true;
  }
  return false;
}

class RealIpTest : public ::testing::Test {
 protected:
  // An origin and a firewall whose <real-ip> is real_ip.
  void start(const std::string& real_ip, FirewallOptions options = {}) {
    origin_ = std::make_unique<Origin>();
    options.backend_port = origin_->port();
    options.extra_elements += real_ip;
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  // The access log line of target names client (the log's first field).
  void expect_logged(const std::string& target, const std::string& client) {
    ASSERT_TRUE(firewall_->wait_for_access_log("GET " + target + " ")) << firewall_->access_log();
    const std::string log = firewall_->access_log();
    const std::size_t at = log.find("GET " + target + " ");
    const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    EXPECT_EQ(log.substr(line, client.size() + 3), client + " - ") << log;
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

const char kProxyFromLoopback[] = R"(<real-ip proxy_protocol="1"><from ip="127.0.0.1"/></real-ip>)";

// An attack log line about a connection refused for its PROXY header: no
// request line was read.
const char kProxyRefusal[] = " ] \"- - - \" 400 BAD_REQUEST:PROXY\n";

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each header names the client; the request follows in the same segment or
// after, and the header may come a byte at a time. The client so named is
// the one the logs and the backend see.
TEST_F(RealIpTest, AHeaderFromAListedPeerNamesTheClient) {
  struct Case {
    const char* name;
    std::string header;
    std::string client;  // as the logs and X-Forwarded-For write it
    bool byte_by_byte;
  };
  const Case cases[] = {
      {"v1_tcp4", "PROXY TCP4 203.0.113.7 127.0.0.1 51000 80\r\n", "203.0.113.7", false},
      {"v1_tcp6", "PROXY TCP6 2001:db8::7 ::1 51000 80\r\n", "2001:db8::7", false},
      {"v1_tcp4_byte_by_byte", "PROXY TCP4 198.51.100.20 127.0.0.1 1 80\r\n", "198.51.100.20", true},
      {"v1_unknown_is_the_peer", "PROXY UNKNOWN\r\n", "127.0.0.1", false},
      {"v2_tcp4", v2_tcp4(192, 0, 2, 44), "192.0.2.44", false},
      {"v2_tcp6_with_tlv", v2_tcp6(), "2001:db8::77", false},
      {"v2_tcp4_byte_by_byte", v2_tcp4(192, 0, 2, 45), "192.0.2.45", true},
      {"v2_local_is_the_peer", kV2Signature + "\x20\x00\x00\x00"s, "127.0.0.1", false},
  };
  start(kProxyFromLoopback);
  std::size_t served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/"s + c.name;
    RawClient client(firewall_->port());
    if (c.byte_by_byte) {
      ASSERT_TRUE(client.send_slowly(c.header, 1, 5ms));
      ASSERT_TRUE(client.send_all(get(target)));
    } else {
      ASSERT_TRUE(client.send_all(c.header + get(target)));
    }
    const HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "origin: GET " + target + "\n");
    ASSERT_TRUE(origin_->wait_for_requests(++served));
    const OriginRequest seen = origin_->request(served - 1);
    EXPECT_EQ(seen.target, target);
    EXPECT_EQ(added_forwarded_for(seen), c.client);
    // Nothing of the header reached the backend.
    EXPECT_EQ(seen.raw_head.find("PROXY"), std::string::npos);
    EXPECT_EQ(seen.raw_head.rfind("GET ", 0), 0u) << seen.raw_head;
    expect_logged(target, c.client);
  }
  // A second request on a connection is the same client's.
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("PROXY TCP4 203.0.113.99 127.0.0.1 1 80\r\n" + get("/first")));
  EXPECT_EQ(client.read_response().status, 200);
  ASSERT_TRUE(client.send_all(get("/second")));
  EXPECT_EQ(client.read_response().status, 200);
  expect_logged("/second", "203.0.113.99");
}

// From a listed peer the header is required: a request without one, a
// malformed header, or one that does not come within ttl, is refused and
// never reaches the backend.
TEST_F(RealIpTest, AListedPeerWithoutAWholeHeaderIsRefused) {
  FirewallOptions options;
  options.ttl = 2;
  start(kProxyFromLoopback, options);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no_header", get("/no-header")},
      {"bad_port", "PROXY TCP4 203.0.113.7 127.0.0.1 99999 80\r\n" + get("/bad-port")},
      {"wrong_family", "PROXY TCP4 2001:db8::1 ::1 1 80\r\n" + get("/wrong-family")},
      {"v2_datagram", kV2Signature + "\x21\x12\x00\x0c"s + std::string(12, '\x01') + get("/datagram")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all(c.bytes));
    const HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(client.is_closed_by_peer(5s));
  }
  EXPECT_TRUE(firewall_->wait_for_attack_log("BAD_REQUEST:PROXY"));
  const std::string attacks = firewall_->attack_log();
  EXPECT_EQ(count_of(attacks, "127.0.0.1 - - ["), std::size(cases)) << attacks;
  EXPECT_EQ(count_of(attacks, kProxyRefusal), std::size(cases)) << attacks;
  EXPECT_EQ(attacks.find("GET"), std::string::npos) << "no request line was read: " << attacks;

  // A peer that sends half a header and stops is let go when ttl passes.
  RawClient silent(firewall_->port());
  ASSERT_TRUE(silent.send_all("PROXY TCP4 203.0.113."));
  const auto since = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.is_closed_by_peer(8s));
  EXPECT_GE(std::chrono::steady_clock::now() - since, 1s);

  EXPECT_TRUE(origin_->requests().empty());
}

// From a peer that is not listed a PROXY header is refused, so that nobody
// names a client address of their choosing; its plain requests are served
// as ever. With no <real-ip> at all nobody is listed.
TEST_F(RealIpTest, AHeaderFromAnUnlistedPeerIsRefusedAndItsPlainRequestsServed) {
  for (const std::string& real_ip : {std::string(kProxyFromLoopback), std::string()}) {
    SCOPED_TRACE(real_ip);
    start(real_ip);
    const struct {
      const char* target;
      std::string header;
    } headers[] = {
        {"/v1", "PROXY TCP4 10.1.1.1 127.0.0.1 1 80\r\n"},
        {"/v2", v2_tcp4(10, 1, 1, 2)},
    };
    for (const auto& h : headers) {
      RawClient client;
      ASSERT_TRUE(client.connect_from("127.0.0.2", firewall_->port()));
      ASSERT_TRUE(client.send_all(h.header + get(h.target)));
      EXPECT_EQ(client.read_response().status, 400) << h.target;
      EXPECT_TRUE(client.is_closed_by_peer(5s));
    }
    ASSERT_TRUE(firewall_->wait_for_attack_log("BAD_REQUEST:PROXY"));
    const std::string attacks = firewall_->attack_log();
    EXPECT_EQ(count_of(attacks, "127.0.0.2 - - ["), 2u) << attacks;
    EXPECT_EQ(count_of(attacks, kProxyRefusal), 2u) << attacks;
    EXPECT_EQ(attacks.find("10.1.1."), std::string::npos) << attacks;

    RawClient plain;
    ASSERT_TRUE(plain.connect_from("127.0.0.2", firewall_->port()));
    ASSERT_TRUE(plain.send_all(get("/plain")));
    EXPECT_EQ(plain.read_response().status, 200);
    // A request that only looks like one of the signatures' beginnings.
    ASSERT_TRUE(plain.send_all("\r\nGET /after-empty-line HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(plain.read_response().status, 200);
    ASSERT_TRUE(origin_->wait_for_requests(2));
    const std::vector<OriginRequest> seen = origin_->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/plain");
    EXPECT_EQ(added_forwarded_for(seen[0]), "127.0.0.2");
    EXPECT_EQ(seen[1].target, "/after-empty-line");
    firewall_.reset();
  }
}

// TLS behind a balancer: the header comes before the ClientHello (curl's
// --haproxy-protocol sends a version 1 header naming its own address). From
// a peer that is not listed the same header is refused before any TLS.
TEST_F(RealIpTest, TheHeaderComesBeforeTheTlsHandshake) {
  origin_ = std::make_unique<Origin>();
  FirewallOptions options;
  options.ssl = true;
  options.tls_port = free_port();
  options.backend_port = origin_->port();
  options.extra_elements = kProxyFromLoopback;
  firewall_ = std::make_unique<Firewall>(options);
  const CommandResult made =
      run_command({std::string(BASTIVO_SOURCE_DIR) + "/scripts/make-cert", "--base-dir", firewall_->base_dir()});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_TRUE(firewall_->start());

  const std::string url = "https://localhost:" + std::to_string(firewall_->port()) + "/over-tls";
  const std::vector<std::string> curl{"curl",      "-sS",      "--max-time", "10", "--cacert",
                                      firewall_->dir().file("ssl/server.crt"), "--resolve",
                                      "localhost:" + std::to_string(firewall_->port()) + ":127.0.0.1",
                                      "--haproxy-protocol"};
  std::vector<std::string> listed = curl;
  listed.push_back(url);
  const CommandResult served = run_command(listed, 20s);
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_EQ(served.out, "origin: GET /over-tls\n");
  expect_logged("/over-tls", "127.0.0.1");

  std::vector<std::string> unlisted = curl;
  unlisted.insert(unlisted.end(), {"--interface", "127.0.0.2", url + "-unlisted"});
  const CommandResult refused = run_command(unlisted, 20s);
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_TRUE(firewall_->wait_for_attack_log("127.0.0.2 - - [")) << firewall_->attack_log();
  EXPECT_EQ(count_of(firewall_->attack_log(), kProxyRefusal), 1u) << firewall_->attack_log();

  // Without the header, the listed peer's handshake never starts.
  std::vector<std::string> plain{"curl", "-sS", "--max-time", "10", "--cacert",
                                 firewall_->dir().file("ssl/server.crt"), "--resolve",
                                 "localhost:" + std::to_string(firewall_->port()) + ":127.0.0.1", url + "-plain"};
  EXPECT_NE(run_command(plain, 20s).status, 0);
  EXPECT_TRUE(firewall_->wait_for_attack_log("127.0.0.1 - - [")) << firewall_->attack_log();
  EXPECT_EQ(count_of(firewall_->attack_log(), kProxyRefusal), 2u) << firewall_->attack_log();
  ASSERT_TRUE(origin_->wait_for_requests(1));
  EXPECT_EQ(origin_->requests().size(), 1u);
}

// proxy_protocol="0": the listed peers are forwarders whose X-Forwarded-For
// names the client, the right-most address there that is not a listed peer;
// an entry that is no address leaves the peer; from anyone else the header
// is never read.
TEST_F(RealIpTest, TrustedForwardersNameTheClientInXForwardedFor) {
  start(R"(<real-ip proxy_protocol="0"><from ip="127.0.0.1"/><from ip="10.0.0.0/8"/></real-ip>)");
  struct Case {
    const char* target;
    const char* source;
    std::vector<std::string> lines;  // X-Forwarded-For values, one a line
    const char* client;
  };
  const Case cases[] = {
      {"/one", "127.0.0.1", {"198.51.100.9"}, "198.51.100.9"},
      {"/right-most", "127.0.0.1", {"192.0.2.1, 198.51.100.9"}, "198.51.100.9"},
      {"/skips-listed", "127.0.0.1", {"198.51.100.9, 10.2.3.4, 127.0.0.1"}, "198.51.100.9"},
      {"/two-lines", "127.0.0.1", {"192.0.2.1", "198.51.100.10, 10.0.0.1"}, "198.51.100.10"},
      {"/ipv6", "127.0.0.1", {"2001:DB8::5"}, "2001:db8::5"},
      {"/all-listed", "127.0.0.1", {"10.0.0.7, 10.0.0.8"}, "10.0.0.7"},
      {"/garbage", "127.0.0.1", {"198.51.100.9, not-an-address"}, "127.0.0.1"},
      {"/unknown", "127.0.0.1", {"unknown"}, "127.0.0.1"},
      {"/with-port", "127.0.0.1", {"198.51.100.9:1234"}, "127.0.0.1"},
      {"/empty", "127.0.0.1", {""}, "127.0.0.1"},
      {"/none", "127.0.0.1", {}, "127.0.0.1"},
      {"/unlisted-peer", "127.0.0.2", {"198.51.100.9"}, "127.0.0.2"},
  };
  std::size_t served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RawClient client;
    ASSERT_TRUE(client.connect_from(c.source, firewall_->port()));
    std::string head = "GET "s + c.target + " HTTP/1.1\r\nHost: a\r\n";
    for (const std::string& line : c.lines) head += "X-Forwarded-For: " + line + "\r\n";
    ASSERT_TRUE(client.send_all(head + "\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
    ASSERT_TRUE(origin_->wait_for_requests(++served));
    const OriginRequest seen = origin_->request(served - 1);
    EXPECT_EQ(added_forwarded_for(seen), c.client);
    EXPECT_EQ(seen.header_count("X-Forwarded-For"), c.lines.size() + 1) << "the forwarder's lines stay";
    expect_logged(c.target, c.client);
  }
}

// The client so found is what DoS protection counts: one flooding client
// behind the balancer is damped, another behind the same balancer is not.
// The limit of connections per address counts a balancer's connections
// under the clients its headers name, not under the balancer.
TEST_F(RealIpTest, DosAndTheConnectionLimitCountTheClient) {
  FirewallOptions options;
  options.dos = true;
  options.dos_max = 3;
  options.dos_damp = 30;
  options.dos_timeout = 60;
  options.max_connections_per_ip = 2;
  start(kProxyFromLoopback, options);

  // Three connections through the balancer, one client each: all served,
  // though the balancer holds more than two.
  std::vector<RawClient> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(firewall_->port());
    ASSERT_TRUE(held.back().send_all("PROXY TCP4 192.0.2." + std::to_string(10 + i) + " 127.0.0.1 1 80\r\n" +
                                     get("/held" + std::to_string(i))));
    EXPECT_EQ(held.back().read_response().status, 200) << i;
  }
  // A third connection of one client is over its limit of two.
  std::vector<RawClient> same;
  for (int i = 0; i < 3; ++i) {
    same.emplace_back(firewall_->port());
    ASSERT_TRUE(same.back().send_all("PROXY TCP4 192.0.2.50 127.0.0.1 1 80\r\n" + get("/same" + std::to_string(i))));
    const HttpResponse answer = same.back().read_response();
    EXPECT_EQ(answer.status, i < 2 ? 200 : 503) << i;
  }
  EXPECT_FALSE(origin_saw(*origin_, "/same2"));
  EXPECT_TRUE(firewall_->wait_for_attack_log("192.0.2.50 - - [")) << firewall_->attack_log();
  held.clear();
  same.clear();

  // DoS: 192.0.2.60 floods and is damped; 192.0.2.61, behind the same
  // balancer, is served throughout.
  auto request_as = [&](const std::string& client, const std::string& target) {
    RawClient c(firewall_->port());
    EXPECT_TRUE(c.send_all("PROXY TCP4 " + client + " 127.0.0.1 1 80\r\n" + get(target)));
    return c.read_response().status;
  };
  for (int i = 0; i < 8; ++i) request_as("192.0.2.60", "/flood" + std::to_string(i));
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(request_as("192.0.2.60", "/flood-refused"), 600);
  EXPECT_EQ(request_as("192.0.2.61", "/other"), 200);
  EXPECT_EQ(request_as("192.0.2.60", "/flood-damped"), 600);
  EXPECT_FALSE(origin_saw(*origin_, "/flood-refused"));
  EXPECT_FALSE(origin_saw(*origin_, "/flood-damped"));
  EXPECT_TRUE(origin_saw(*origin_, "/other"));
  ASSERT_TRUE(firewall_->wait_for_attack_log("DOS_PROTECT:IP_UNDER_DAMP"));
  const std::string attacks = firewall_->attack_log();
  EXPECT_NE(attacks.find("192.0.2.60 - - ["), std::string::npos) << attacks;
  EXPECT_EQ(attacks.find("192.0.2.61"), std::string::npos) << attacks;
  EXPECT_EQ(attacks.find("127.0.0.1 - - ["), std::string::npos) << attacks;
}

// A stop closes a balancer's connection whose header is not whole at once,
// as an idle one: it carries no request yet, so it is not one in flight.
TEST_F(RealIpTest, AStopDoesNotWaitForAHalfHeader) {
  FirewallOptions options;
  options.drain_seconds = 30;
  options.ttl = 60;
  start(kProxyFromLoopback, options);
  RawClient half(firewall_->port());
  ASSERT_TRUE(half.send_all("PROXY TCP4 192.0.2."));
  std::this_thread::sleep_for(300ms);  // read by the firewall
  ASSERT_EQ(::kill(firewall_->pid(), SIGTERM), 0);
  EXPECT_TRUE(half.is_closed_by_peer(5s));
  EXPECT_TRUE(firewall_->wait_for_stderr("stop: no new connections; 0 with a request in flight"))
      << firewall_->stderr_text();
  EXPECT_EQ(firewall_->stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace bastivo::test
