// Which sockets a configuration has the engine listen on.
#include "config/listen_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bastivo {
namespace {

// Sockets are written as port, TLS, redirect to HTTPS. The "redirect beside" row has both switches
// on and expects port 80 once, as a redirect: the redirect wins over serving plain HTTP beside
// TLS.
TEST(ListenPlan, PortsForEachWayOfServing) {
  struct Case {
    const char* label;
    ListenSettings settings;
    std::vector<ListenSocket> sockets;
  };
  // A setting left out of a row takes the default of ListenSettings. "stored tls" leaves tls_port
  // out and expects 443, while "tls port" sets 8443 and gets that.
  const Case cases[] = {
      {"plain", {.listen_address = "", .listen_port = 8000}, {{8000, false, false}}},
      // A configuration with TLS on written before these settings existed
      // keeps serving HTTPS alone, on 443, whatever its listen_port.
      {"stored tls", {.listen_address = "", .listen_port = 8000, .ssl = true}, {{443, true, false}}},
      {"tls port", {.listen_address = "", .listen_port = 8000, .tls_port = 8443, .ssl = true}, {{8443, true, false}}},
      {"beside", {.listen_address = "", .listen_port = 80, .ssl = true, .http_beside_tls = true}, {{443, true, false}, {80, false, false}}},
      {"redirect", {.listen_address = "", .listen_port = 80, .ssl = true, .https_redirect = true}, {{443, true, false}, {80, false, true}}},
      {"redirect beside",
       {.listen_address = "", .listen_port = 80, .ssl = true, .http_beside_tls = true, .https_redirect = true},
       {{443, true, false}, {80, false, true}}},
      // One port cannot be both.
      {"same port", {.listen_address = "", .listen_port = 443, .ssl = true, .http_beside_tls = true}, {{443, true, false}}},
      {"no plain port", {.listen_address = "", .listen_port = 0, .ssl = true, .https_redirect = true}, {{443, true, false}}},
      // Without TLS the switches have nothing to be beside.
      {"no tls", {.listen_address = "", .listen_port = 80, .tls_port = 8443, .http_beside_tls = true, .https_redirect = true},
       {{80, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ListenPlan plan;
    ASSERT_TRUE(listen_plan(c.settings, plan));
    // The vectors are compared whole, so the order counts as well: the TLS socket comes first and
    // the plain one, where there is one, after it.
    EXPECT_EQ(plan.sockets, c.sockets);
    EXPECT_EQ(plan.address, IpAddress::v4(0));
    EXPECT_FALSE(plan.dual_stack);
  }
}

TEST(ListenPlan, AddressesAndHowTheyAreNamed) {
  struct Case {
    const char* address;
    bool dual_stack;
    const char* place;
  };
  const Case cases[] = {
      {"", false, "*:8000"},           {"0.0.0.0", false, "*:8000"},       {"127.0.0.2", false, "127.0.0.2:8000"},
      {"::", true, "[::]:8000"},       {"[::]", true, "[::]:8000"},        {"::1", false, "[::1]:8000"},
      {"[::1]", false, "[::1]:8000"},  {"::ffff:127.0.0.1", false, "127.0.0.1:8000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ListenPlan plan;
    ASSERT_TRUE(listen_plan({.listen_address = c.address, .listen_port = 8000}, plan));
    EXPECT_EQ(plan.dual_stack, c.dual_stack);
    EXPECT_EQ(listen_place(plan, plan.sockets.front()), c.place);
  }
  ListenPlan plan;
  std::string problem;
  // A host name is refused, not resolved, and the message names the attribute, its value and the
  // element, so that it can be found in the configuration.
  EXPECT_FALSE(listen_plan({.listen_address = "localhost", .listen_port = 8000}, plan, &problem));
  EXPECT_EQ(problem, "listen_address=\"localhost\" of <site> is not an IPv4 or IPv6 address");
}

TEST(ListenPlan, TheRecordsSettings) {
  SiteConfig config;
  config_init(&config, nullptr);
  // config_init already sets 443, so a record in which no TLS port was stored passes that port on
  // through listen_settings.
  EXPECT_EQ(config.tls_port, 443);
  config.listen_address = "::1";
  config.listen_port = 80;
  config.ssl_enable = 1;
  config.http_beside_tls = 1;
  const ListenSettings settings = listen_settings(config);
  EXPECT_EQ(settings.listen_address, "::1");
  EXPECT_EQ(settings.listen_port, 80);
  EXPECT_EQ(settings.tls_port, 443);
  EXPECT_TRUE(settings.ssl);
  EXPECT_TRUE(settings.http_beside_tls);
  EXPECT_FALSE(settings.https_redirect);
  // A switch is on only at exactly 1, as the reader stores it.
  config.https_redirect = 2;
  EXPECT_FALSE(listen_settings(config).https_redirect);
}

// The redirect to HTTPS names the site's host as the configuration gives
// it, whatever the url around it holds, and nothing that is no host.
TEST(ListenPlan, TheHostAndLocationOfTheRedirect) {
  struct Case {
    const char* url;
    const char* host;
  };
  // Scheme, user, port and path are dropped, and a bare IPv6 address gains brackets because a port
  // may follow it in the location. Brackets around an IPv4 address, an unclosed bracket, a blank
  // and letters outside ASCII give an empty host. So does a line break, which would otherwise end
  // the header that carries the location.
  const Case cases[] = {
      {"www.example.com", "www.example.com"},
      {"http://www.example.com/", "www.example.com"},
      {"https://shop.example:8443/cart?x=1", "shop.example"},
      {"shop.example:8000", "shop.example"},
      {"user@shop.example", "shop.example"},
      {"203.0.113.7", "203.0.113.7"},
      {"http://203.0.113.7:8000/", "203.0.113.7"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"http://[2001:db8::1]:8000/a", "[2001:db8::1]"},
      {"2001:db8::1", "[2001:db8::1]"},
      {"", ""},
      {"http://", ""},
      {"shop example", ""},
      {"shop.example\r\nSet-Cookie: x=1", ""},
      {"[2001:db8::1", ""},
      {"[203.0.113.7]", ""},
      {"商店.example", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(https_host(c.url), c.host) << c.url;

  EXPECT_EQ(https_location("shop.example", 443, "/cart?x=1"), "https://shop.example/cart?x=1");
  EXPECT_EQ(https_location("shop.example", 8443, "/"), "https://shop.example:8443/");
  EXPECT_EQ(https_location("[2001:db8::1]", 8443, "/a"), "https://[2001:db8::1]:8443/a");
  EXPECT_EQ(https_location("shop.example", 443, "*"), "https://shop.example/");
}

}  // namespace
}  // namespace bastivo
