// Engine control in one process: the engine thread started and stopped
// through the control calls, with the console's side editing the
// configuration while the engine serves requests. Each test runs in a
// process of its own (one engine per process).
#include <gtest/gtest.h>
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "control/config_file.h"
#include "control/engine_control.h"
#include "control/engine_status.h"
#include "control/rule_edits.h"
#include "engine/engine.h"
#include "engine/test_hooks.h"
#include "rules/rule_list.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo {
namespace {

using namespace std::chrono_literals;
using test::FirewallOptions;
using test::HttpResponse;
using test::Origin;
using test::RawClient;
using test::TempDir;

// A base directory with config.xml for a firewall in front of origin.
struct BaseDir {
  explicit BaseDir(uint16_t backend_port, const std::string& static_filters = "") {
    options.backend_port = backend_port;
    options.listen_port = test::free_port();
    options.system_log = true;
    options.static_filters = static_filters;
    dir.write("config.xml", test::firewall_config_xml(options));
    dir.make_dir("logfiles/access");
    dir.make_dir("logfiles/attack");
  }
  std::string operation_log() const { return test::read_file(dir.file("logfiles/operation.log")).value_or(""); }

  TempDir dir;
  FirewallOptions options;
};

std::vector<std::string> operations(const std::string& log) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    // "[ time ] [ System ] [ Operation ] [ site ]"
    const size_t third = line.find("] [ ", line.find("] [ ") + 1);
    if (third != std::string::npos) names.push_back(line.substr(third + 4, line.find(" ]", third + 4) - third - 4));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

TEST(EngineControl, StartStopStartQuitAndConnectionsSurviveTheStop) {
  Origin origin;
  BaseDir base(origin.port());
  engine_initialize(base.dir.path().c_str());
  EXPECT_FALSE(engine_is_running());
  EXPECT_FALSE(engine_thread_stop());  // stopping while stopped fails, writes nothing

  ASSERT_TRUE(engine_thread_start());
  EXPECT_FALSE(engine_thread_start());  // starting while running fails, writes nothing
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));
  RawClient client(base.options.listen_port);
  ASSERT_TRUE(client.send_all("GET /before HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);

  ASSERT_TRUE(engine_thread_stop());
  EXPECT_FALSE(engine_is_running());
  // While stopped, the connection stays open and unserved...
  ASSERT_TRUE(client.send_all("GET /during HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(client.read_for(300ms).data.empty());

  // ...and the next run serves it.
  ASSERT_TRUE(engine_thread_start());
  HttpResponse response = client.read_response();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "origin: GET /during\n");
  EXPECT_EQ(engine_connection_count(), 1);

  engine_quit();  // while running: stops first
  EXPECT_EQ(operations(base.operation_log()), (std::vector<std::string>{"Initial", "StartService", "StopService",
                                                                        "StartService", "StopService", "Quit"}));
  EXPECT_NE(base.operation_log().find("] [ System ] [ Initial ] [ Bastivo test site ]"), std::string::npos);
  EXPECT_EQ(site_config().initialized, 0);
}

// With TLS on the engine listens on the TLS port and leaves the plain port
// of the record alone: a Save while it runs writes both as they were.
TEST(EngineControl, ASaveWhileTlsIsServedKeepsTheSitesPorts) {
  Origin origin;
  TempDir dir;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_port = test::free_port();
  options.tls_port = test::free_port();
  options.ssl = true;
  ASSERT_TRUE(dir.write("config.xml", test::firewall_config_xml(options)));
  ASSERT_TRUE(dir.make_dir("ssl"));
  ASSERT_TRUE(dir.make_dir("logfiles/access"));
  ASSERT_TRUE(dir.make_dir("logfiles/attack"));
  ASSERT_TRUE(test::make_self_signed_certificate(dir.file("ssl/server.crt"), dir.file("ssl/server.key")));
  // The certificate's name is read from ssl/ of the working directory, as
  // the programs run it.
  char* const previous = getcwd(nullptr, 0);
  ASSERT_NE(previous, nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  engine_initialize(dir.path().c_str());
  EXPECT_EQ(chdir(previous), 0);
  std::free(previous);
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(options.tls_port, 5s));
  ASSERT_GT(save_configuration(), 0);
  engine_quit();
  const std::string saved = test::read_file(dir.file("config.xml")).value_or("");
  EXPECT_NE(saved.find(" listen_port=\"" + std::to_string(options.listen_port) + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find(" tls_port=\"" + std::to_string(options.tls_port) + "\""), std::string::npos) << saved;
}

TEST(EngineControl, OperationLogSwitchedOffWritesNothing) {
  Origin origin;
  BaseDir base(origin.port());
  base.options.system_log = false;
  base.dir.write("config.xml", test::firewall_config_xml(base.options));
  engine_initialize(base.dir.path().c_str());
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(engine_thread_stop());
  engine_quit();
  EXPECT_FALSE(test::path_exists(base.dir.file("logfiles/operation.log")));
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(EngineStatusReport, CountsSinceStartAndWhyListeningFailed) {
  Origin origin;
  BaseDir base(origin.port(), test::default_method_filter() +
                                  "  <filter type=\"file\" enable=\"1\">\n"
                                  "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
                                  "  </filter>\n");
  engine_initialize(base.dir.path().c_str());
  EngineStatus status = engine_status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.listen_state, 0);
  EXPECT_EQ(status.connections, 0u);

  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));
  status = engine_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.listen_state, 1);
  EXPECT_EQ(status.port, base.options.listen_port);
  EXPECT_EQ(status.listen_error, "");

  RawClient kept(base.options.listen_port);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.send_all("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(kept.read_response().status, 200);
  }
  for (const char* refused : {"GET /a.bak HTTP/1.1\r\nHost: a\r\n\r\n", "DELETE /x HTTP/1.1\r\nHost: a\r\n\r\n"}) {
    RawClient client(base.options.listen_port);
    ASSERT_TRUE(client.send_all(refused));
    EXPECT_EQ(client.read_response().status, 403);
  }
  status = engine_status();
  EXPECT_EQ(status.accepted, 2u);
  EXPECT_EQ(status.refused, 2u);
  EXPECT_EQ(rule_rows(RuleList::FileTypes)[0].hits, 1u);
  EXPECT_TRUE(eventually([] { return engine_status().connections == 1; })) << engine_status().connections;

  // A new run counts afresh; the connection it inherits stays counted.
  ASSERT_TRUE(engine_thread_stop());
  EXPECT_FALSE(engine_status().running);
  // The listener is closed with the run.
  EXPECT_EQ(engine_status().listen_state, 0);
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));
  status = engine_status();
  EXPECT_EQ(status.accepted, 0u);
  EXPECT_EQ(status.refused, 0u);
  // wait_for_port's probe connection comes and goes.
  EXPECT_TRUE(eventually([] { return engine_status().connections == 1; })) << engine_status().connections;
  EXPECT_EQ(rule_rows(RuleList::FileTypes)[0].hits, 0u);
  EXPECT_FALSE(status.detect_only);
  kept.close();
  EXPECT_TRUE(eventually([] { return engine_status().connections == 0; }));
  ASSERT_TRUE(engine_thread_stop());

  // A run that only detects says so, and passes what it would refuse.
  {
    std::lock_guard lock(site_config().mutex);
    site_config().detect_only = 1;
  }
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));
  EXPECT_TRUE(engine_status().detect_only);
  {
    RawClient client(base.options.listen_port);
    ASSERT_TRUE(client.send_all("GET /a.bak HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
  }
  status = engine_status();
  EXPECT_EQ(status.accepted, 1u);
  EXPECT_EQ(status.refused, 0u);
  EXPECT_EQ(rule_rows(RuleList::FileTypes)[0].hits, 1u);
  ASSERT_TRUE(engine_thread_stop());
  {
    std::lock_guard lock(site_config().mutex);
    site_config().detect_only = 0;
  }

  // Someone else holds the port.
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  const int on = 1;  // past the engine's connections in TIME_WAIT
  setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(base.options.listen_port);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_TRUE(engine_thread_start());
  EXPECT_TRUE(eventually([] { return engine_status().listen_state == -1; }));
  status = engine_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, base.options.listen_port);
  EXPECT_EQ(status.listen_error, "bind(" + std::to_string(base.options.listen_port) + "): Address already in use");
  ASSERT_TRUE(engine_thread_stop());
  close(blocker);
  engine_quit();
}

// With the attack log off a refusal leaves no line behind: once it is on,
// the next refusal's line carries that refusal's own reason.
TEST(EngineChecks, RefusalWithTheAttackLogOffLeavesNoReasonBehind) {
  Origin origin;
  BaseDir base(origin.port(), test::default_method_filter() +
                                  "  <filter type=\"buffer\">\n"
                                  "   <rule name=\"Url\" status=\"valid\" length=\"100\"/>\n"
                                  "  </filter>\n");
  base.options.attack_log = false;
  base.dir.write("config.xml", test::firewall_config_xml(base.options));
  engine_initialize(base.dir.path().c_str());
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));
  SiteConfig& config = site_config();
  auto refuse = [&](const std::string& request) {
    RawClient client(base.options.listen_port);
    ASSERT_TRUE(client.send_all(request));
    EXPECT_EQ(client.read_until_close().data, "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied");
  };
  refuse("DELETE /x HTTP/1.1\r\nHost: a\r\n\r\n");
  {
    std::lock_guard lock(config.mutex);
    config.attack_log_enable = 1;
  }
  refuse("GET /" + std::string(5000, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(engine_thread_stop());
  engine_quit();
  std::vector<std::string> files = test::list_dir(base.dir.file("logfiles/attack"));
  ASSERT_EQ(files.size(), 1u);
  const std::string log = test::read_file(base.dir.file("logfiles/attack/" + files[0])).value_or("");
  EXPECT_EQ(log.find("DELETE"), std::string::npos);
  EXPECT_NE(log.find("\" 403 BUFFER_LIMIT\n"), std::string::npos) << log;
}

// The console edits rule lists and switches while the engine checks
// requests; under ThreadSanitizer this shows that every shared access is
// ordered by the configuration's lock.
TEST(EngineConcurrency, ConsoleEditsWhileTheEngineServes) {
  Origin origin;
  BaseDir base(origin.port(), test::default_method_filter() +
                                  "  <filter type=\"file\" enable=\"1\">\n"
                                  "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
                                  "  </filter>\n"
                                  "  <filter type=\"basic\"/>\n");
  engine_initialize(base.dir.path().c_str());
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));

  std::atomic<bool> done{false};
  std::atomic<int> edits{0};
  std::thread editor([&] {
    SiteConfig& config = site_config();
    for (int i = 0; !done.load(); ++i) {
      {
        std::lock_guard lock(config.mutex);
        if (i % 2 == 0) {
          add_basic_rule("blocked", "/blocked", 1, 1, "added by the console", config.basic_rules);
        } else {
          for (RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) {
            if (rule.name == "blocked") release_rule_entry(&rule);
          }
        }
        config.file_filter_enable = static_cast<uint16_t>(i % 2);
        config.access_log_enable = static_cast<uint8_t>(i % 3 != 0);
        config.attack_log_enable = static_cast<uint8_t>(i % 2);
        config.log_rotation = i % 5;
        for (RuleEntry& method : list_entries<RuleEntry>(config.method_rules)) {
          if (method.name == "POST") method.status = i % 2;
        }
        set_ttl(30 + i % 5);
      }
      edits.fetch_add(1);
      std::this_thread::sleep_for(200us);
    }
  });

  // Requests whose fate depends on the edits, and one that always passes.
  auto client = [&](int id, std::atomic<int>& answered) {
    RawClient c(base.options.listen_port);
    for (int i = 0; i < 400; ++i) {
      const char* target = i % 3 == 0 ? "/blocked" : i % 3 == 1 ? "/file.bak" : "/ok";
      ASSERT_TRUE(
          c.send_all(std::string("GET ") + target + "?c=" + std::to_string(id) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
      HttpResponse response = c.read_response(10s);
      ASSERT_TRUE(response.status == 200 || response.status == 403) << response.status;
      if (target[1] == 'o') {
        EXPECT_EQ(response.status, 200);
      }
      ++answered;
      if (response.status == 403) {
        ASSERT_TRUE(c.connect(base.options.listen_port));
      }
    }
  };
  std::atomic<int> answered{0};
  std::thread first(client, 1, std::ref(answered));
  std::thread second(client, 2, std::ref(answered));
  first.join();
  second.join();
  done = true;
  editor.join();
  EXPECT_EQ(answered.load(), 800);
  EXPECT_GT(edits.load(), 10);
  ASSERT_TRUE(engine_thread_stop());
  engine_quit();
}

// The console saves and reloads the configuration and replaces its DoS
// table while the engine counts every request into that table and sweeps it
// once per pass, and a third thread edits a site name and a rule together.
// Under ThreadSanitizer this shows that the save reads the record under the
// lock and the table is never swept or replaced unlocked; each saved file
// holds one edit or the other, never half of one.
TEST(EngineConcurrency, SavesReloadsAndNewTablesWhileTheEngineCountsRequests) {
  Origin origin;
  BaseDir base(origin.port());
  base.options.dos = true;
  base.options.dos_max = 1000000;  // counted, never refused
  base.options.dos_timeout = 0;    // the table's own 0: every sweep drops all but this second's entries
  base.dir.write("config.xml", test::firewall_config_xml(base.options));
  engine_initialize(base.dir.path().c_str());
  ASSERT_EQ(engine_load_problem(), "");
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));
  SiteConfig& config = site_config();

  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (int i = 0; !done.load(); ++i) {
      {
        std::lock_guard lock(config.mutex);
        config.site_name = i % 2 == 0 ? "even" : "odd";
        for (RuleEntry& method : list_entries<RuleEntry>(config.method_rules)) {
          if (method.name == "POST") method.status = i % 2 == 0 ? 1 : 0;
        }
        config.access_log_enable = static_cast<uint8_t>(i % 2);
      }
      set_modified(1);
      std::this_thread::sleep_for(100us);
    }
  });
  std::atomic<bool> saving{true};
  std::atomic<int> sent{0};
  std::atomic<int> answered{0};
  std::thread client([&] {
    RawClient c(base.options.listen_port);
    // At least a few requests, and on for as long as the saves go on.
    for (int i = 0; i < 50 || saving.load(); ++i) {
      ++sent;
      ASSERT_TRUE(c.send_all("GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
      HttpResponse response = c.read_response(10s);
      // Between a new table and the reload, the record has no method rules.
      ASSERT_TRUE(response.status == 200 || response.status == 403) << response.status;
      ++answered;
      if (response.status == 403) {
        ASSERT_TRUE(c.connect(base.options.listen_port));
      }
    }
  });

  const std::string saved = base.dir.file("saved.xml");
  for (int saves = 1; saves <= 40; ++saves) {
    ASSERT_GE(config_save(saved.c_str(), config), 0);
    set_modified(0);
    (void)is_modified();
    auto copy = std::make_unique<SiteConfig>();
    config_init(copy.get(), nullptr);
    ASSERT_EQ(config_load(saved.c_str(), *copy), 0);
    if (copy->site_name == "even" || copy->site_name == "odd") {
      int post = -1;
      for (const RuleEntry& method : list_entries<RuleEntry>(copy->method_rules)) {
        if (method.name == "POST") post = method.status;
      }
      EXPECT_EQ(post, copy->site_name == "even" ? 1 : 0) << "a save caught half an edit";
    }
    if (saves % 10 == 0) {
      // What a restart of the console's configuration does: a fresh record
      // (with a new DoS table) and config.xml read into it again.
      config_init(&config, base.dir.path().c_str());
      ASSERT_EQ(config_load("config.xml", config), 0);
    }
  }
  saving = false;
  client.join();
  done = true;
  editor.join();
  EXPECT_EQ(answered.load(), sent.load());
  EXPECT_GE(answered.load(), 50);
  ASSERT_TRUE(engine_thread_stop());
  engine_quit();
}

TEST(EngineControl, UnusableConfigurationIsReportedToTheCaller) {
  Origin origin;
  BaseDir base(origin.port());
  base.dir.write("config.xml", "<site name=\"broken\">\n<policy>\n");
  engine_initialize(base.dir.path().c_str());
  EXPECT_EQ(engine_load_problem(),
            base.dir.file("config.xml") + " cannot be used: line 3: Premature end of data in tag policy line 2");
  {
    // The defaults stay, as with no file at all.
    std::lock_guard lock(site_config().mutex);
    EXPECT_EQ(site_config().listen_port, 0);
    EXPECT_TRUE(list_empty(site_config().method_rules));
  }
  engine_quit();

  base.dir.write("config.xml", test::firewall_config_xml(base.options));
  engine_initialize(base.dir.path().c_str());
  EXPECT_EQ(engine_load_problem(), "");
  engine_quit();
}

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_terminations = 0;
void on_interrupt(int) { g_interrupts = g_interrupts + 1; }
void on_terminate(int) { g_terminations = g_terminations + 1; }

// A program that runs the engine in a thread of its own (the console) keeps
// its own handlers: the engine takes neither SIGINT nor SIGTERM from it, and
// a SIGINT does not stop the engine. SIGPIPE is ignored for the whole
// process, since TLS writes to the sockets with write().
TEST(EngineSignals, AProgramEmbeddingTheEngineKeepsItsOwnHandlers) {
  struct sigaction mine {};
  sigemptyset(&mine.sa_mask);
  mine.sa_handler = on_interrupt;
  ASSERT_EQ(sigaction(SIGINT, &mine, nullptr), 0);
  mine.sa_handler = on_terminate;
  ASSERT_EQ(sigaction(SIGTERM, &mine, nullptr), 0);
  signal(SIGPIPE, SIG_DFL);

  Origin origin;
  BaseDir base(origin.port());
  engine_initialize(base.dir.path().c_str());
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(base.options.listen_port, 5s));

  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &on_interrupt);
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &on_terminate);
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(g_interrupts, 1);
  EXPECT_EQ(g_terminations, 1);
  std::this_thread::sleep_for(1500ms);  // longer than one pass of the loop
  EXPECT_TRUE(engine_is_running());
  RawClient client(base.options.listen_port);
  ASSERT_TRUE(client.send_all("GET /after-sigint HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);

  ASSERT_TRUE(engine_thread_stop());
  engine_quit();
}

}  // namespace
}  // namespace bastivo
