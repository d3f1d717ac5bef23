// Two firewalls behind a real HAProxy, as the README lays it out: HAProxy
// sends each connection on with a version 2 PROXY header and keeps each
// client on one instance (round robin for a new client, then a stick table
// on its address), and each firewall trusts HAProxy's address for the
// header. Two clients on their own loopback addresses: their own addresses
// are what each firewall logs and hands the backend, the flooding one is
// damped on its instance while the other is served, and what is refused
// never reaches the backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class BalancerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_command({"haproxy", "-v"}).status != 0) {
      GTEST_SKIP() << "haproxy is not installed (scripts/install-deps installs it)";
    }
    origin_ = std::make_unique<Origin>();
    for (auto& firewall : firewalls_) {
      FirewallOptions options;
      options.backend_port = origin_->port();
      options.listen_address = "127.0.0.1";
      options.dos = true;
      options.dos_max = 4;
      options.dos_damp = 30;
      options.dos_timeout = 60;
      options.extra_elements = R"(<real-ip proxy_protocol="1"><from ip="127.0.0.1"/></real-ip>)";
      firewall = std::make_unique<Firewall>(options);
      ASSERT_TRUE(firewall->start());
    }
    port_ = free_port();
    const std::string config = balancer_dir_.file("haproxy.cfg");
    // One thread: round robin then alternates strictly, so that the two
    // clients' first connections go to the two instances.
    std::ofstream(config) << "global\n"
                             "    maxconn 256\n"
                             "    nbthread 1\n"
                             "defaults\n"
                             "    mode tcp\n"
                             "    timeout connect 5s\n"
                             "    timeout client 30s\n"
                             "    timeout server 30s\n"
                             "frontend www\n"
                             "    bind 127.0.0.1:"
                          << port_
                          << "\n"
                             "    default_backend firewalls\n"
                             "backend firewalls\n"
                             "    balance roundrobin\n"
                             "    stick-table type ip size 1k expire 10m\n"
                             "    stick on src\n"
                             "    server fw0 127.0.0.1:"
                          << firewalls_[0]->port()
                          << " send-proxy-v2\n"
                             "    server fw1 127.0.0.1:"
                          << firewalls_[1]->port() << " send-proxy-v2\n";
    // -db: in the foreground, so that it is stopped by its own PID.
    ASSERT_EQ(balancer_.start({"haproxy", "-db", "-f", config}, balancer_dir_.file("haproxy.out"),
                              balancer_dir_.file("haproxy.err")),
              0);
    ASSERT_TRUE(wait_for_port(port_, 10s)) << "haproxy did not listen";
  }

  void TearDown() override { balancer_.stop(SIGTERM, 5s); }

  // One request through the balancer from source, on a connection of its
  // own; the status of the answer.
  int request_from(const std::string& source, const std::string& target) {
    RawClient client;
    if (!client.connect_from(source, port_)) return -1;
    if (!client.send_all(get(target))) return -1;
    return client.read_response().status;
  }

  // The instance whose access log names target.
  int instance_of(const std::string& target) {
    for (int i = 0; i < 2; ++i) {
      if (firewalls_[i]->wait_for_access_log("GET " + target + " ", 100ms)) return i;
    }
    return -1;
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewalls_[2];
  TempDir balancer_dir_{"balancer"};
  ChildProcess balancer_;
  uint16_t port_ = 0;
};

TEST_F(BalancerTest, EachClientIsItselfOnItsOwnInstanceAndOnlyTheFlooderIsDamped) {
  // Each client's first request picks its instance; the stick table keeps
  // it there.
  ASSERT_EQ(request_from("127.0.0.2", "/calm-first"), 200);
  ASSERT_EQ(request_from("127.0.0.3", "/flood-first"), 200);
  std::this_thread::sleep_for(1100ms);  // the next window of DoS protection
  const int calm = instance_of("/calm-first");
  const int flood = instance_of("/flood-first");
  ASSERT_NE(calm, -1);
  ASSERT_NE(flood, -1);
  EXPECT_NE(calm, flood) << "round robin gave the second client the other instance";

  // 127.0.0.3 floods: more than max requests in one second, then refused
  // and damped; 127.0.0.2 is served all the while.
  for (int i = 0; i < 10; ++i) request_from("127.0.0.3", "/flood" + std::to_string(i));
  EXPECT_EQ(request_from("127.0.0.2", "/calm-during"), 200);
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(request_from("127.0.0.3", "/flood-refused"), 600);
  EXPECT_EQ(request_from("127.0.0.3", "/flood-damped"), 600);
  EXPECT_EQ(request_from("127.0.0.2", "/calm-after"), 200);

  // The logs name the clients themselves, never the balancer, each on its
  // own instance only.
  Firewall& calm_firewall = *firewalls_[calm];
  Firewall& flood_firewall = *firewalls_[flood];
  ASSERT_TRUE(flood_firewall.wait_for_attack_log("DOS_PROTECT:IP_UNDER_DAMP"));
  ASSERT_TRUE(calm_firewall.wait_for_access_log("GET /calm-after "));
  const std::string calm_access = calm_firewall.access_log();
  const std::string flood_access = flood_firewall.access_log();
  const std::string flood_attacks = flood_firewall.attack_log();
  EXPECT_EQ(count_of(calm_access, "127.0.0.2 - - ["), 3u) << calm_access;
  EXPECT_EQ(count_of(calm_access, "127.0.0.3"), 0u) << calm_access;
  EXPECT_EQ(calm_firewall.attack_log(), "");
  EXPECT_EQ(count_of(flood_access, "127.0.0.2"), 0u) << flood_access;
  EXPECT_GE(count_of(flood_access, "127.0.0.3 - - ["), 1u) << flood_access;
  EXPECT_NE(flood_attacks.find("127.0.0.3 - - ["), std::string::npos) << flood_attacks;
  EXPECT_NE(flood_attacks.find("GET /flood-refused HTTP/1.1 \" 600 DOS_PROTECT:"), std::string::npos)
      << flood_attacks;
  for (const std::string& log : {calm_access, flood_access, flood_attacks}) {
    EXPECT_EQ(log.find("127.0.0.1 - "), std::string::npos) << log;
  }

  // The backend got each client's own address, and nothing refused.
  std::vector<std::string> targets;
  for (const OriginRequest& r : origin_->requests()) {
    targets.push_back(r.target);
    std::string added;
    for (const auto& [name, value] : r.headers) {
      if (name == "X-Forwarded-For") added = value;
    }
    EXPECT_EQ(added, r.target.rfind("/calm", 0) == 0 ? "127.0.0.2" : "127.0.0.3") << r.target;
  }
  for (const char* refused : {"/flood-refused", "/flood-damped"}) {
    EXPECT_EQ(std::count(targets.begin(), targets.end(), refused), 0) << refused;
  }
  for (const char* served : {"/calm-first", "/calm-during", "/calm-after", "/flood-first"}) {
    EXPECT_EQ(std::count(targets.begin(), targets.end(), served), 1) << served;
  }
}

}  // namespace
}  // namespace bastivo::test
