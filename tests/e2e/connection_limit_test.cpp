// The limit of open connections per client address, against the real
// program: beyond it a new connection is answered 503 and closed, with an
// attack log line at most once a second per address; other addresses and
// connections within the limit are served as before.
#include <gtest/gtest.h>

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
using Clock = std::chrono::steady_clock;

const std::string kTooMany = "HTTP/1.1 503 Service Unavailable\r\n\r\n503 Too Many Connections";
const char kRefusalLine[] = "\"- - - \" 503 DOS_PROTECT:CONNECTIONS\n";

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ConnectionLimitTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options) {
    origin_ = std::make_unique<Origin>();
    options.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  // A request on client, answered through the firewall: the firewall has
  // accepted the connection and counts it.
  void expect_served(RawClient& client, const std::string& target) {
    ASSERT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    const HttpResponse answer = client.read_response();
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.body, "origin: GET " + target + "\n");
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

TEST_F(ConnectionLimitTest, AnAddressBeyondItsLimitIsAnsweredAndClosed) {
  constexpr int kLimit = 4;
  FirewallOptions options;
  options.max_connections_per_ip = kLimit;
  start(options);

  std::vector<RawClient> held(kLimit);
  for (int i = 0; i < kLimit; ++i) {
    ASSERT_TRUE(held[i].connect(firewall_->port()));
    expect_served(held[i], "/held" + std::to_string(i));
  }

  // One more from the same address, silent or with its request already
  // sent: the answer, then the close, and the request never reaches the
  // backend.
  RawClient silent(firewall_->port());
  const ReadResult refused = silent.read_until_close(5s);
  EXPECT_EQ(refused.data, kTooMany);
  EXPECT_TRUE(refused.closed);
  RawClient eager(firewall_->port());
  ASSERT_TRUE(eager.send_all("GET /eager HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(eager.read_until_close(5s).data, kTooMany);
  EXPECT_TRUE(firewall_->wait_for_attack_log(kRefusalLine)) << firewall_->attack_log();
  EXPECT_NE(firewall_->attack_log().find("127.0.0.1 - - ["), std::string::npos) << firewall_->attack_log();

  // A burst of them writes a line a second at most.
  const auto burst_start = Clock::now();
  for (int i = 0; i < 30; ++i) {
    RawClient more(firewall_->port());
    EXPECT_EQ(more.read_until_close(5s).data, kTooMany) << i;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - burst_start).count();
  // The two above, the burst's seconds, and one for a second turning between.
  EXPECT_LE(count_of(firewall_->attack_log(), kRefusalLine), static_cast<std::size_t>(seconds) + 3)
      << firewall_->attack_log();

  // Another address is served meanwhile, also beyond this one's count.
  std::vector<RawClient> other(kLimit);
  for (int i = 0; i < kLimit; ++i) {
    ASSERT_TRUE(other[i].connect_from("127.0.0.2", firewall_->port()));
    expect_served(other[i], "/other" + std::to_string(i));
  }

  // A connection that ends makes room for a new one.
  held[0].close();
  bool served = false;
  for (const auto deadline = Clock::now() + 5s; !served && Clock::now() < deadline;) {
    RawClient again(firewall_->port());
    ASSERT_TRUE(again.send_all("GET /again HTTP/1.1\r\nHost: a\r\n\r\n"));
    const ReadResult got = again.read_for(500ms);
    served = got.data.find("origin: GET /again\n") != std::string::npos;
    if (!served) {
      EXPECT_EQ(got.data, kTooMany);
    }
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(origin_->requests_served(), static_cast<std::size_t>(2 * kLimit + 1));
  EXPECT_EQ(firewall_->access_log().find("/eager"), std::string::npos);
}

// The shipped default lets one address hold 256 connections; 0 lifts the
// limit (as the tests that open thousands from one address do).
TEST_F(ConnectionLimitTest, TheDefaultIsTwoHundredAndFiftySix) {
  ASSERT_TRUE(raise_fd_limit(600));
  start(FirewallOptions{});
  std::vector<RawClient> clients(256);
  for (std::size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(clients[i].connect(firewall_->port())) << i;
  // The last of them is served: all 256 are in.
  expect_served(clients.back(), "/last");
  RawClient over(firewall_->port());
  EXPECT_EQ(over.read_until_close(5s).data, kTooMany);
}

}  // namespace
}  // namespace bastivo::test
