// Every method a method rule allows, end to end: the real program in front
// of a real origin passes each with a clean target and refuses each with an
// attack in its target, as it does a GET; a method no rule allows, or one
// listed out of force, is refused by the method check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

// What a REST API, CORS pre-flights and an uptime monitor send, in force;
// TRACE listed but out of force.
const char kRestRules[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "   <rule keyword=\"HEAD\" status=\"valid\"/>\n"
    "   <rule keyword=\"PUT\" status=\"valid\"/>\n"
    "   <rule keyword=\"DELETE\" status=\"valid\"/>\n"
    "   <rule keyword=\"PATCH\" status=\"valid\"/>\n"
    "   <rule keyword=\"OPTIONS\" status=\"valid\"/>\n"
    "   <rule keyword=\"TRACE\" status=\"invalid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\"/>\n"
    "  <filter type=\"group\">\n"
    "   <rule name=\"sql\" id=\"2\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".bak\" keyword=\"(?i)\\.bak$\" status=\"valid\" view=\"decoded\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"sqli_union_select\" keyword=\"(?i)\\bunion\\s+(all\\s+)?select\\b\" status=\"valid\""
    " group=\"2\" view=\"decoded\"/>\n"
    "  </filter>\n";

class MethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = std::make_unique<Origin>();
    FirewallOptions options;
    options.backend_port = origin_->port();
    options.static_filters = kRestRules;
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  // One request on a connection of its own; the answer as the client read
  // it (HEAD answers carry no body).
  HttpResponse send(const std::string& method, const std::string& target, const std::string& body = "") {
    RawClient client(firewall_->port());
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: shop.example\r\n";
    if (!body.empty()) {
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    EXPECT_TRUE(client.send_all(request));
    return client.read_response(kDefaultTimeout, method == "HEAD");
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

struct MethodCase {
  const char* method;
  const char* clean;  // an ordinary target for the method
  const char* body;   // what a client sends with it, or ""
};

const MethodCase kMethods[] = {
    {"GET", "/api/items?page=2", ""},
    {"POST", "/login?next=%2Faccount", "{\"user\":\"o'brien\"}"},
    {"HEAD", "/index.html", ""},
    {"PUT", "/api/items/7", "{\"name\":\"Union of workers\"}"},
    {"DELETE", "/api/items/7", ""},
    {"PATCH", "/api/items/7", "{\"price\":12}"},
    {"OPTIONS", "/api/items", ""},
};

TEST_F(MethodsTest, EveryAllowedMethodPassesCleanTargetsAndIsRefusedWithAnAttack) {
  std::vector<std::string> expected_served;
  for (const MethodCase& m : kMethods) {
    SCOPED_TRACE(m.method);
    const std::string method = m.method;

    const HttpResponse clean = send(method, m.clean, m.body);
    EXPECT_EQ(clean.status, 200) << clean.body;
    expected_served.push_back(method + " " + m.clean);
    EXPECT_TRUE(firewall_->wait_for_access_log("\"" + method + " " + m.clean + " HTTP/1.1 \" 200\n"))
        << firewall_->access_log();

    // The same query attack and the same file type as a GET would carry.
    const std::string sql = "/api/items?id=1%27%20union%20select%20password%20from%20users--";
    const HttpResponse refused = send(method, sql, m.body);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_TRUE(firewall_->wait_for_attack_log("\"" + method + " " + sql + " HTTP/1.1 \" 403 BASIC:sqli_union_select\n"))
        << firewall_->attack_log();

    const std::string backup = "/backup/site.bak";
    EXPECT_EQ(send(method, backup, m.body).status, 403);
    EXPECT_TRUE(firewall_->wait_for_attack_log("\"" + method + " " + backup + " HTTP/1.1 \" 403 FILE_TYPE\n"))
        << firewall_->attack_log();
  }

  // Only the clean requests reached the origin, each with the body it was
  // sent with.
  std::vector<std::string> served;
  for (const OriginRequest& r : origin_->requests()) served.push_back(r.method + " " + r.target);
  EXPECT_EQ(served, expected_served);
  for (const OriginRequest& r : origin_->requests()) {
    for (const MethodCase& m : kMethods) {
      if (r.method == m.method) {
        EXPECT_EQ(r.body, m.body) << r.method;
      }
    }
  }
}

TEST_F(MethodsTest, MethodsNoRuleAllowsAreRefusedByTheMethodCheck) {
  for (const char* method : {"TRACE", "CONNECT", "PROPFIND", "BREW"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(send(method, "/index.html").status, 403);
    EXPECT_TRUE(firewall_->wait_for_attack_log("\"" + std::string(method) + " /index.html HTTP/1.1 \" 403 METHOD\n"))
        << firewall_->attack_log();
  }
  EXPECT_EQ(origin_->requests_served(), 0u);
}

}  // namespace
}  // namespace bastivo::test
