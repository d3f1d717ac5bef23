// The console's calls racing the engine: while clients send requests in a
// loop, another thread does what the pages do, for a few seconds, with one
// event loop and with four. Built with ThreadSanitizer (the tsan preset),
// this shows that every access the threads share is ordered; in any build,
// that every request is answered and counted once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "control/config_file.h"
#include "control/engine_control.h"
#include "control/engine_status.h"
#include "control/log_directories.h"
#include "control/log_reader.h"
#include "control/operation_log.h"
#include "control/rule_edits.h"
#include "control/security_levels.h"
#include "engine/loop_counters.h"
#include "tests/support/net.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::Origin;
using test::RawClient;

// The deadline is tested between rounds, so the last round may run past it. The clients have no
// time limit of their own and stop once the console thread is done.
constexpr auto kEditing = 3s;

// The order of the rules matters: console_round picks POST, .bak and Url by their position in
// these lists. Groups 1 and 3 are chosen because level Low holds group 1 but not group 3, while
// High holds both.
const char kFilters[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\">\n"
    "   <rule name=\"Url\" status=\"valid\" length=\"5000\"/>\n"
    "  </filter>\n"
    "  <filter type=\"group\">\n"
    "   <rule name=\"SQL\" id=\"1\"/>\n"
    "   <rule name=\"Other\" id=\"3\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"union\" keyword=\"union\" status=\"valid\" group=\"1\"/>\n"
    "   <rule name=\"probe\" keyword=\"/probe\" status=\"valid\" group=\"3\"/>\n"
    "  </filter>\n";

// What the pages do, one round: every kind of edit, a save, the status bar
// and a page of each log.
void console_round(int i, uint64_t& pages_read) {
  set_rule_status(RuleList::Methods, 1, i % 2);                 // POST
  set_rule_status(RuleList::FileTypes, 0, (i / 2) % 2);         // .bak
  set_buffer_length(0, i % 3 == 0 ? 40 : 5000);                 // Url
  // union (group 1) is in both levels and stays in force, while probe (group 3) is switched on in
  // even rounds and off in odd ones.
  apply_security_level(i % 2 == 0 ? SecurityLevel::High : SecurityLevel::Low);
  // Rounds count up from 0, so each odd round finds the .tmp entry the even round before it added.
  // Deleting it there keeps the list from growing.
  if (i % 2 == 0) {
    add_file_type(file_type_name("tmp"), file_type_pattern(".tmp"), 1, "temporary");
  } else {
    edit_file_type(".tmp", ".tmp", file_type_pattern(".tmp"), 0, "temporary");
    delete_file_type(".tmp");
  }
  for (RuleList list : {RuleList::FileTypes, RuleList::Basic, RuleList::Buffers}) {
    for (const RuleRow& row : rule_rows(list)) EXPECT_FALSE(row.name.empty());
  }
  const EngineStatus status = engine_status();
  // This holds only while the engine listens, so the rounds must start after the port answers and
  // end before the engine is stopped.
  EXPECT_EQ(status.listen_state, 1);
  if (i % 10 == 0) write_operation_entry("BasicSetting");
  if (i % 5 == 0) {
    EXPECT_GT(save_configuration(), 0);
  }
  for (LogKind kind : {LogKind::Access, LogKind::Attack, LogKind::Operation}) {
    LogIndex index;
    // A log that cannot be opened is skipped here; the check on pages_read at the end keeps the
    // test from passing when nothing was ever read.
    if (log_open(index, kind, log_current_file(kind)) != 0) continue;
    std::vector<LogRecord> page;
    const std::size_t count = log_count(index);
    // Reads the last 25 records: a count of 100 starts at 75, a count of 10 at 0. Without the
    // comparison the unsigned subtraction would wrap for short logs.
    const int read = log_read(index, count > 25 ? count - 25 : 0, 25, page);
    if (read > 0) pages_read += static_cast<uint64_t>(read);
  }
}

// The workers attribute: absent (one loop) or four loops.
class ConsoleConcurrency : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleConcurrency, PagesEditAndReadWhileTheEngineServes) {
  constexpr int kClients = 4;
  Origin origin;
  test::TempDir dir;
  test::FirewallOptions options;
  options.workers = GetParam();
  options.backend_port = origin.port();
  options.listen_port = test::free_port();
  options.system_log = true;
  options.static_filters = kFilters;
  ASSERT_TRUE(dir.write("config.xml", test::firewall_config_xml(options)));
  ASSERT_EQ(create_log_directories(dir.path()), 0);
  engine_initialize(dir.path().c_str());
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(test::wait_for_port(options.listen_port, 5s));

  std::atomic<bool> done{false};
  int rounds = 0;
  uint64_t pages_read = 0;
  std::thread console([&] {
    const auto end = std::chrono::steady_clock::now() + kEditing;
    while (std::chrono::steady_clock::now() < end) console_round(rounds++, pages_read);
    done = true;
  });

  // Targets whose fate the edits decide, and one that always passes.
  const char* const targets[] = {"/ok", "/a.bak", "/b.tmp", "/probe", "/ok?q=union", "/long?" "0123456789012345678901234567890123456789"};
  auto client = [&](int id, int& sent, int& answered) {
    RawClient c(options.listen_port);
    for (int i = 0; !done.load(); ++i) {
      const std::string target = targets[i % std::size(targets)];
      const char* method = i % 7 == 0 ? "POST" : "GET";
      std::string request = std::string(method) + " " + target + (target.find('?') == std::string::npos ? "?" : "&") +
                            "c=" + std::to_string(id) + " HTTP/1.1\r\nHost: a\r\n";
      request += i % 7 == 0 ? "Content-Length: 0\r\n\r\n" : "\r\n";
      ++sent;
      ASSERT_TRUE(c.send_all(request));
      const HttpResponse response = c.read_response(10s);
      ASSERT_TRUE(response.status == 200 || response.status == 403) << target << " " << response.status;
      if (target == "/ok" && i % 7 != 0) {
        EXPECT_EQ(response.status, 200);
      }
      ++answered;
      if (response.status == 403) {
        ASSERT_TRUE(c.connect(options.listen_port));
      }
    }
  };
  int sent[kClients] = {};
  int answered[kClients] = {};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(client, i + 1, std::ref(sent[i]), std::ref(answered[i]));
  for (std::thread& t : clients) t.join();
  console.join();

  int total = 0;
  for (int i = 0; i < kClients; ++i) {
    EXPECT_GT(sent[i], 20);
    EXPECT_EQ(answered[i], sent[i]);
    total += sent[i];
  }
  EXPECT_GT(rounds, 20);
  EXPECT_GT(pages_read, 0u);
  // Summed over the loops, each request once.
  const EngineStatus status = engine_status();
  EXPECT_EQ(status.accepted + status.refused, static_cast<uint64_t>(total));
  // Each refusal reconnects, so the clients came on many connections: with
  // four loops the kernel gave them to more than one.
  const int loops = loop_counters_in_use.load();
  EXPECT_EQ(loops, options.workers.empty() ? 1 : 4);
  int serving = 0;
  for (int i = 0; i < loops; ++i) serving += loop_counters_of[i].accepted.load() + loop_counters_of[i].refused.load() > 0;
  EXPECT_EQ(serving > 1, loops > 1) << serving << " of " << loops << " loops served";
  ASSERT_TRUE(engine_thread_stop());
  engine_quit();
}

INSTANTIATE_TEST_SUITE_P(Loops, ConsoleConcurrency, ::testing::Values("", "4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '\0' ? "OneLoop" : "FourLoops");
                         });

}  // namespace
}  // namespace bastivo
