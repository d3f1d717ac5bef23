// Reloads of the configuration while the engine serves requests from other
// threads: no request is checked against half of a configuration, and the
// counts of what each rule refused go on across the reloads. The tsan run
// of scripts/test runs this under ThreadSanitizer, which sees the sharing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/site_config.h"
#include "control/engine_control.h"
#include "control/rule_edits.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo {
namespace {

using namespace std::chrono_literals;

// One basic rule, "one", refusing keyword.
std::string refusing(const std::string& keyword) {
  return test::default_method_filter() + "  <filter type=\"basic\">\n   <rule name=\"one\" keyword=\"" + keyword +
         "\" status=\"valid\" group=\"1\"/>\n  </filter>\n";
}

int status_of(uint16_t port, const std::string& target) {
  test::RawClient client(port);
  if (!client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n")) return -1;
  return client.read_response().status;
}

TEST(EngineReload, RequestsDuringReloadsMeetOneWholeConfiguration) {
  test::Origin origin;
  test::TempDir dir;
  test::FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_port = test::free_port();
  options.static_filters = refusing("alpha");
  ASSERT_TRUE(dir.write("config.xml", test::firewall_config_xml(options)));
  ASSERT_TRUE(dir.make_dir("logfiles/access"));
  ASSERT_TRUE(dir.make_dir("logfiles/attack"));
  engine_initialize(dir.path().c_str());
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(options.listen_port, 5s));

  // Each configuration refuses one of the two words: a target with both is
  // refused by every whole configuration, and one with neither by none.
  std::atomic<bool> done{false};
  std::atomic<int> both_passed{0};
  std::atomic<int> neither_refused{0};
  std::atomic<uint64_t> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] {
      while (!done.load()) {
        const int both = status_of(options.listen_port, "/alpha-beta");
        if (both == 403) {
          refused.fetch_add(1);
        } else {
          both_passed.fetch_add(1);
        }
        if (status_of(options.listen_port, "/gamma") != 200) neither_refused.fetch_add(1);
      }
    });
  }
  int taken = 0;
  for (int i = 0; i < 20; ++i) {
    options.static_filters = refusing(i % 2 == 0 ? "beta" : "alpha");
    ASSERT_TRUE(dir.write("config.xml", test::firewall_config_xml(options)));
    if (engine_reload_configuration()) ++taken;
    std::this_thread::sleep_for(20ms);
  }
  done.store(true);
  for (std::thread& t : clients) t.join();

  EXPECT_EQ(taken, 20);
  EXPECT_EQ(both_passed.load(), 0);
  EXPECT_EQ(neither_refused.load(), 0);
  EXPECT_GT(refused.load(), 0u);
  // The rule of the same name took the count of the rule before it.
  const std::vector<RuleRow> rows = rule_rows(RuleList::Basic);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].keyword, "alpha");
  EXPECT_EQ(rows[0].hits, refused.load());
  engine_quit();
}

}  // namespace
}  // namespace bastivo
