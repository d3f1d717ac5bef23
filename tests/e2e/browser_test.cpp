// A real browser through the firewall: headless Chromium loads a demo page
// with its stylesheet and images from the demo web server behind the
// firewall, and the page reports whether every resource arrived.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

std::string find_browser() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    CommandResult r = run_command({"sh", "-c", std::string("command -v ") + name}, 5s);
    if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
  }
  return "";
}

TEST(Browser, LoadsDemoPageWithEveryResourceThroughTheFirewall) {
  const std::string browser = find_browser();
  if (browser.empty()) GTEST_SKIP() << "no Chromium on PATH (scripts/install-deps installs it)";

  TempDir scratch;
  const uint16_t backend_port = free_port();
  ChildProcess backend;
  ASSERT_EQ(backend.start({"python3", BASTIVO_SOURCE_DIR "/scripts/demo-backend", "--port", std::to_string(backend_port),
                           "--dir", BASTIVO_SOURCE_DIR "/data/demo", "--show-headers"},
                          scratch.file("backend.out"), scratch.file("backend.err")),
            0);
  ASSERT_TRUE(wait_for_port(backend_port, 10s));

  FirewallOptions options;
  options.backend_port = backend_port;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());

  std::vector<std::string> argv = {browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + scratch.file("profile"),
                                   "--virtual-time-budget=10000",
                                   "--dump-dom"};
  // Chromium refuses to start as root without this; the users the firewall
  // serves are not root, and nothing here is untrusted.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("http://127.0.0.1:" + std::to_string(firewall.port()) + "/check.html");
  CommandResult page = run_command(argv, 90s);
  ASSERT_FALSE(page.timed_out) << page.err;
  EXPECT_NE(page.out.find("<span id=\"result\">ALL-RESOURCES-LOADED</span>"), std::string::npos)
      << page.out << "\n" << page.err;

  // Every resource went through the checks and was forwarded.
  for (const char* resource : {"GET /check.html ", "GET /style.css ", "GET /images/shield.svg ",
                               "GET /images/flow.svg ", "GET /images/badge.png ", "GET /images/chart.png "}) {
    EXPECT_TRUE(firewall.wait_for_access_log(resource, 2s)) << resource << "\n" << firewall.access_log();
  }
  const std::string seen = read_file(scratch.file("backend.out")).value_or("");
  EXPECT_NE(seen.find("X-Forwarded-For: 127.0.0.1"), std::string::npos) << seen;
  backend.stop();
}

}  // namespace
}  // namespace bastivo::test
