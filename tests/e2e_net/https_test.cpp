// HTTP beside HTTPS on the real program: both served at once, plain
// requests redirected to HTTPS at the address the configuration names, and
// a configuration written before either existed served as it always was.
//
// These run in the private network of main.cpp, where port 443 is theirs.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kMakeCert = std::string(BASTIVO_SOURCE_DIR) + "/scripts/make-cert";

class HttpsBesideHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(private_network_failure(), "")
        << "these tests listen on port 443 in a network namespace of their own, and none could be made (as root "
           "unshare -n, otherwise unshare -rn, must work)";
  }

  // A firewall with TLS in front of origin_, its certificate made by
  // scripts/make-cert; started, or the test has failed.
  std::unique_ptr<Firewall> start(FirewallOptions options) {
    options.ssl = true;
    options.backend_port = origin_.port();
    auto firewall = std::make_unique<Firewall>(std::move(options));
    const CommandResult made = run_command({kMakeCert, "--base-dir", firewall->base_dir()});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_TRUE(firewall->start());
    return firewall;
  }

  // curl over HTTPS to localhost:port (127.0.0.1), verifying the firewall's
  // certificate; prints the status and the body.
  static CommandResult https_get(const Firewall& firewall, uint16_t port, const std::string& target) {
    const std::string place = "localhost:" + std::to_string(port);
    return run_command({"curl", "-sS", "--max-time", "20", "--cacert", firewall.dir().file("ssl/server.crt"),
                        "--resolve", place + ":127.0.0.1", "-w", "\n%{http_code}", "https://" + place + target},
                       25s);
  }

  // A plain GET with the Host header given, on a new connection.
  static HttpResponse plain_get(uint16_t port, const std::string& target, const std::string& host) {
    RawClient client(port);
    EXPECT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    return client.read_response();
  }

  Origin origin_;
};

// http_beside_tls: the TLS port and the plain port both reach the backend,
// each as what it is, and the banner names both.
TEST_F(HttpsBesideHttpTest, BothPortsServeTheSite) {
  FirewallOptions options;
  options.tls_port = free_port();
  options.http_beside_tls = true;
  auto firewall = start(options);
  ASSERT_FALSE(HasFailure());
  const uint16_t tls_port = firewall->options().tls_port;
  const uint16_t plain_port = firewall->options().listen_port;

  const CommandResult secure = https_get(*firewall, tls_port, "/over-tls");
  EXPECT_EQ(secure.status, 0) << secure.err;
  EXPECT_TRUE(secure.out.ends_with("\n200")) << secure.out;
  EXPECT_EQ(plain_get(plain_port, "/over-plain", "shop.example").status, 200);
  // A TLS client on the plain port, or a plain one on the TLS port, is not
  // served as the other.
  const CommandResult crossed = https_get(*firewall, plain_port, "/crossed");
  EXPECT_NE(crossed.status, 0) << crossed.out;

  ASSERT_TRUE(origin_.wait_for_requests(2));
  EXPECT_EQ(origin_.request(0).target, "/over-tls");
  EXPECT_EQ(origin_.request(1).target, "/over-plain");
  EXPECT_EQ(origin_.requests_served(), 2u);
  const std::string banner = "started on port " + std::to_string(tls_port) + "\nListening on *:" +
                             std::to_string(tls_port) + " (HTTPS)\nListening on *:" + std::to_string(plain_port) +
                             "\n";
  EXPECT_NE(firewall->stdout_text().find(banner), std::string::npos) << firewall->stdout_text();
}

// https_redirect: a plain request is answered with a 308 to the same target
// over HTTPS at the site's url and TLS port (no port for 443), whatever Host
// the client sent; nothing reaches the backend; HTTPS is served as ever.
TEST_F(HttpsBesideHttpTest, PlainRequestsAreRedirectedWhereTheConfigurationSays) {
  struct Case {
    const char* name;
    uint16_t tls_port;  // 0: none given, 443
    std::string target;
    std::string location_after_host;
  };
  const uint16_t chosen = free_port();
  const std::string long_path = "/" + std::string(600, 'p');
  const Case cases[] = {
      {"the default TLS port", 0, "/cart?item=7&x=%22", "/cart?item=7&x=%22"},
      {"a TLS port of its own", chosen, "/cart?item=7", ":" + std::to_string(chosen) + "/cart?item=7"},
      {"a target too long to carry", chosen, long_path, ":" + std::to_string(chosen) + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirewallOptions options;
    options.site_url = "http://www.shop.example:8000/old/";
    options.tls_port = c.tls_port;
    options.https_redirect = true;
    auto firewall = start(options);
    ASSERT_FALSE(HasFailure());
    const uint16_t plain_port = firewall->options().listen_port;

    const HttpResponse redirect = plain_get(plain_port, c.target, "evil.example");
    EXPECT_EQ(redirect.status, 308) << redirect.head;
    EXPECT_EQ(redirect.header("Location"), "https://www.shop.example" + c.location_after_host) << redirect.head;
    EXPECT_EQ(redirect.head.find("evil"), std::string::npos) << redirect.head;
    ASSERT_TRUE(firewall->wait_for_access_log("\" 308"));
    EXPECT_NE(firewall->access_log().find("127.0.0.1 - - ["), std::string::npos) << firewall->access_log();

    const CommandResult secure = https_get(*firewall, firewall->port(), "/secure");
    EXPECT_TRUE(secure.out.ends_with("\n200")) << secure.out << secure.err;
    ASSERT_TRUE(origin_.wait_for_requests(1));
    EXPECT_EQ(origin_.request(origin_.requests_served() - 1).target, "/secure");
    EXPECT_NE(firewall->stdout_text().find(" (redirected to HTTPS)\n"), std::string::npos) << firewall->stdout_text();
    EXPECT_EQ(firewall->stop(SIGTERM), 0);
  }
  // Only the HTTPS requests came through.
  EXPECT_EQ(origin_.requests_served(), std::size(cases));
}

// A reload that opens the plain port beside HTTPS, then turns it into the
// redirect, keeps HTTPS served on its port throughout (the TLS socket is
// opened anew beside the old one each time the plan changes).
TEST_F(HttpsBesideHttpTest, AReloadOpensAndChangesThePlainPort) {
  FirewallOptions options;
  options.tls_port = free_port();
  auto firewall = start(options);
  ASSERT_FALSE(HasFailure());
  const uint16_t plain_port = firewall->options().listen_port;
  RawClient before;
  EXPECT_EQ(before.try_connect(plain_port, 2s), ECONNREFUSED);

  struct Step {
    const char* name;
    bool beside;
    bool redirect;
    int plain_status;
  };
  const Step steps[] = {{"beside", true, false, 200}, {"redirect", false, true, 308}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    FirewallOptions next = firewall->options();
    next.http_beside_tls = step.beside;
    next.https_redirect = step.redirect;
    ASSERT_TRUE(firewall->dir().write("config.xml", firewall_config_xml(next)));
    const std::size_t said = firewall->stderr_text().size();
    ASSERT_EQ(::kill(firewall->pid(), SIGHUP), 0);
    for (int i = 0; i < 500 && firewall->stderr_text().find("is in force", said) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    const std::string places = std::to_string(options.tls_port) + " (HTTPS), *:" + std::to_string(plain_port);
    EXPECT_NE(firewall->stderr_text().find("is in force, listening on *:" + places, said), std::string::npos)
        << firewall->stderr_text();
    EXPECT_EQ(plain_get(plain_port, "/plain", "shop.example").status, step.plain_status);
    const CommandResult secure = https_get(*firewall, options.tls_port, "/secure");
    EXPECT_TRUE(secure.out.ends_with("\n200")) << secure.out << secure.err;
  }
}

// A configuration with TLS on from before the plain port could be served
// beside it: HTTPS on 443 alone, and the site's listen_port closed.
TEST_F(HttpsBesideHttpTest, AStoredTlsConfigurationIsServedAsItWas) {
  auto firewall = start(FirewallOptions{});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(firewall->port(), 443);
  const CommandResult secure = https_get(*firewall, 443, "/stored");
  EXPECT_TRUE(secure.out.ends_with("\n200")) << secure.out << secure.err;
  RawClient plain;
  EXPECT_EQ(plain.try_connect(firewall->options().listen_port, 2s), ECONNREFUSED);
  EXPECT_NE(firewall->stdout_text().find("started on port 443\nListening on *:443 (HTTPS)\n"), std::string::npos)
      << firewall->stdout_text();
}

}  // namespace
}  // namespace bastivo::test
