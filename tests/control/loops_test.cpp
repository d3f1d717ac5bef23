// Several event loops in one engine, with what they share: one client's
// DoS counts and its connections are counted once whichever loop its
// connections land on, and the logs they all write hold whole lines in time
// order. The engine runs in this process (as the console runs it), so that
// the tsan build sees every access the loops share.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control/engine_control.h"
#include "control/engine_status.h"
#include "control/log_directories.h"
#include "engine/engine.h"
#include "engine/loop_counters.h"
#include "tests/support/net.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::RawClient;

constexpr int kLoops = 4;

// A running engine with four loops, in front of origin, on the options
// given; stopped and ended with the fixture.
class Loops : public ::testing::Test {
 protected:
  void start(test::FirewallOptions options) {
    options.workers = std::to_string(kLoops);
    options.backend_port = origin_.port();
    options.listen_port = test::free_port();
    port_ = options.listen_port;
    ASSERT_TRUE(dir_.write("config.xml", test::firewall_config_xml(options)));
    ASSERT_EQ(create_log_directories(dir_.path()), 0);
    engine_initialize(dir_.path().c_str());
    ASSERT_TRUE(engine_thread_start());
    ASSERT_TRUE(test::wait_for_port(port_, 5s));
    ASSERT_EQ(loop_counters_in_use.load(), kLoops);
    started_ = true;
  }

  void TearDown() override {
    if (!started_) return;
    engine_thread_stop();
    engine_quit();
  }

  // How many loops have taken a connection since the start.
  static int loops_with_connections() {
    int serving = 0;
    for (int i = 0; i < kLoops; ++i) serving += loop_counters_of[i].accepted.load() + loop_counters_of[i].refused.load() > 0;
    return serving;
  }

  std::vector<std::string> log_lines(const char* kind) {
    std::vector<std::string> names;
    const std::string where = dir_.path() + "/logfiles/" + kind;
    if (DIR* d = opendir(where.c_str())) {
      while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const std::string& name : names) {
      std::ifstream in(where + "/" + name, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) lines.push_back(line);
    }
    return lines;
  }

  test::Origin origin_;
  test::TempDir dir_;
  uint16_t port_ = 0;
  bool started_ = false;
};

// Waits until the clock has just turned to a new second.
void at_start_of_a_second() {
  const std::time_t now = std::time(nullptr);
  while (std::time(nullptr) == now) std::this_thread::sleep_for(2ms);
}

HttpResponse get(RawClient& c, const std::string& target) {
  if (!c.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n")) return {};
  return c.read_response(10s);
}

// 40 requests of one client in one second, each on a connection of its own,
// spread by the kernel over the four loops (about ten each): more than the
// 24 allowed, which only one table for the process sees. The request that
// closes the window is refused for the overload, and the damp then refuses
// the client on every loop.
TEST_F(Loops, OneClientIsCountedOnceWhicheverLoopsItsConnectionsLandOn) {
  constexpr int kBurst = 40;
  test::FirewallOptions options;
  options.dos = true;
  options.dos_max = 24;
  options.dos_damp = 30;
  options.dos_timeout = 60;
  options.max_connections_per_ip = 0;
  start(options);

  // A burst that the clock's turn cut in two would be two windows: then it
  // is tried again from another client address.
  bool whole_burst = false;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    SCOPED_TRACE(source);
    at_start_of_a_second();
    const std::time_t began = std::time(nullptr);
    std::vector<RawClient> burst(kBurst);
    for (RawClient& c : burst) ASSERT_TRUE(c.connect_from(source, port_));
    for (RawClient& c : burst) ASSERT_TRUE(c.send_all("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"));
    for (RawClient& c : burst) EXPECT_EQ(c.read_response(10s).status, 200);
    if (std::time(nullptr) != began) continue;
    whole_burst = true;
    EXPECT_GT(loops_with_connections(), 1);

    at_start_of_a_second();
    RawClient closing;
    ASSERT_TRUE(closing.connect_from(source, port_));
    EXPECT_EQ(get(closing, "/ok").status, 600) << "the window of " << kBurst << " requests closed unrefused";
    // Damped everywhere: connections on every loop are refused.
    int refused = 0;
    for (int i = 0; i < 2 * kLoops; ++i) {
      RawClient c;
      ASSERT_TRUE(c.connect_from(source, port_));
      refused += get(c, "/ok").status == 600;
    }
    EXPECT_EQ(refused, 2 * kLoops);
    // Another client is not damped.
    RawClient other;
    ASSERT_TRUE(other.connect_from("127.0.0.9", port_));
    EXPECT_EQ(get(other, "/ok").status, 200);
    break;
  }
  EXPECT_TRUE(whole_burst) << "every burst of " << kBurst << " requests took longer than the second it began in";
}

// Ten connections of one address against a limit of six: the four over it
// are answered 503 and closed, whichever loops took the six; once the six
// are closed, the address may open six again.
TEST_F(Loops, TheLimitOfConnectionsPerAddressHoldsOverEveryLoop) {
  constexpr int kLimit = 6;
  constexpr int kTried = 10;
  test::FirewallOptions options;
  options.max_connections_per_ip = kLimit;
  options.ttl = 30;
  start(options);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The connections before (the wait for the port, the last round's) are
    // counted until their loops have seen them close.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (engine_status().connections != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(engine_status().connections, 0u);
    // From an address of their own: a connection of the wait for the port
    // may still sit in a loop's accept queue, and is counted once taken.
    std::vector<RawClient> clients(kTried);
    for (RawClient& c : clients) ASSERT_TRUE(c.connect_from("127.0.0.6", port_));
    int refused = 0;
    std::vector<RawClient*> held;
    // Time for the loops to accept them all and answer the ones over.
    std::this_thread::sleep_for(1s);
    for (RawClient& c : clients) {
      const test::ReadResult r = c.read_for(100ms);
      if (r.data.rfind("HTTP/1.1 503 ", 0) == 0 && r.eof()) {
        ++refused;
      } else {
        EXPECT_TRUE(r.data.empty()) << r.data;
        held.push_back(&c);
      }
    }
    EXPECT_EQ(refused, kTried - kLimit);
    ASSERT_EQ(held.size(), static_cast<std::size_t>(kLimit));
    // The ones held are served.
    EXPECT_EQ(get(*held.front(), "/ok").status, 200);
  }
  EXPECT_EQ(engine_status().connections_refused, 2u * (kTried - kLimit));
}

// Many clients at once over four loops, with requests that pass and ones
// that are refused: every request has its line, whole, and each log's lines
// are in time order.
// The access log's file becomes a pipe nobody reads (a disk that stopped
// taking lines): the loop that is writing waits in its write, and the
// other loops go on serving their clients, their lines queued. Once the
// pipe is read again every queued line comes out whole.
TEST_F(Loops, ALogStuckOnItsDiskHoldsUpOnlyTheLoopWritingIt) {
  test::FirewallOptions options;
  options.max_connections_per_ip = 0;
  options.ttl = 60;
  start(options);
  {
    RawClient first(port_);
    ASSERT_EQ(get(first, "/first").status, 200);
  }
  const std::string where = dir_.path() + "/logfiles/access";
  std::string name;
  for (int i = 0; i < 100 && name.empty(); ++i) {
    if (DIR* d = opendir(where.c_str())) {
      while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') name = e->d_name;
      }
      closedir(d);
    }
    if (name.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(name.empty());
  // As logrotate would move it, with a pipe in its place, then SIGUSR1's
  // reopen: the next line opens the pipe.
  const std::string path = where + "/" + name;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  engine_reopen_logs();
  std::this_thread::sleep_for(1200ms);  // every loop has passed once

  // Long lines, until one request gets no answer: its loop is held in the
  // write of a line to the full pipe.
  const std::string pad(3000, 'p');
  // Whether a request on a new connection is answered within the time.
  auto answered = [this](const std::string& target, std::chrono::milliseconds within) {
    RawClient c(port_);
    if (!c.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n")) return false;
    return c.read_for(within, 12).data == "HTTP/1.1 200";
  };
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) held = !answered("/fill/" + std::to_string(i) + "/" + pad, 2s);
  ASSERT_TRUE(held) << "the pipe never filled";

  // New connections, spread by the kernel over the loops: those that land
  // on the other three are served.
  constexpr int kClients = 40;
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int id = 0; id < kClients; ++id) {
    clients.emplace_back([&, id] {
      if (answered("/after/" + std::to_string(id), 3s)) ++served;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_GE(served.load(), kClients / 3) << "loops waited for the stuck disk";

  // The pipe read again: everything queued comes out, whole.
  std::string out;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto quiet_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - quiet_since < 1500ms) {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      quiet_since = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  ::close(reader);
  const std::regex whole(R"(127\.0\.0\.1 - - \[\d\d/\w\w\w/\d{4} \d\d:\d\d:\d\d \] "GET /(fill/\d+/p{3000}|after/\d+) HTTP/1\.1 " \d+)");
  int after = 0;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line cut short";
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 200);
    after += line.find("GET /after/") != std::string::npos;
  }
  EXPECT_GE(after, served.load());
}

class LoopLogs : public Loops, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoopLogs, EveryLineIsWholeAndInTimeOrder) {
  constexpr int kClients = 12;
  constexpr int kRequests = 150;
  test::FirewallOptions options;
  options.access_log_format = GetParam();
  options.static_filters =
      "  <filter type=\"method\">\n   <rule keyword=\"GET\" status=\"valid\"/>\n  </filter>\n"
      "  <filter type=\"group\">\n   <rule name=\"Other\" id=\"3\"/>\n  </filter>\n"
      "  <filter type=\"basic\">\n   <rule name=\"probe\" keyword=\"/probe\" status=\"valid\" group=\"3\"/>\n"
      "  </filter>\n";
  start(options);

  std::atomic<int> passed{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int id = 0; id < kClients; ++id) {
    clients.emplace_back([&, id] {
      RawClient c(port_);
      for (int i = 0; i < kRequests; ++i) {
        // A long target, so that a line torn in two would show.
        const bool probe = i % 5 == 0;
        const std::string target = std::string(probe ? "/probe" : "/page") + "?client=" + std::to_string(id) +
                                   "&n=" + std::to_string(i) + "&pad=" + std::string(200 + i % 50, 'x');
        const HttpResponse r = get(c, target);
        if (probe) {
          EXPECT_EQ(r.status, 403);
          ++refused;
          if (!c.connect(port_)) return;
        } else {
          EXPECT_EQ(r.status, 200);
          ++passed;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_GT(loops_with_connections(), 1);
  // The lines still gathered go out as the engine stops.
  ASSERT_TRUE(engine_thread_stop());

  const std::string format = GetParam();
  // Default: "127.0.0.1 - - [04/Jan/2027 01:02:03 ] "GET <target> HTTP/1.1 " 200";
  // combined: "127.0.0.1 - - [04/Jan/2027:01:02:03 +0000] "GET <target> HTTP/1.1" 200 ...".
  const std::regex access_line(
      format == "combined"
          ? R"(127\.0\.0\.1 - - \[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET /page\?client=\d+&n=\d+&pad=x+ HTTP/1\.1" 200 \d+ "-" "-")"
          : R"(127\.0\.0\.1 - - \[(\d\d/\w\w\w/\d{4} \d\d:\d\d:\d\d) \] "GET /page\?client=\d+&n=\d+&pad=x+ HTTP/1\.1 " 200)");
  const std::regex attack_line(
      R"(127\.0\.0\.1 - - \[(\d\d/\w\w\w/\d{4} \d\d:\d\d:\d\d) \] "GET /probe\?client=\d+&n=\d+&pad=x+ HTTP/1\.1 " 403 BASIC:probe)");
  auto check = [](const std::vector<std::string>& lines, const std::regex& whole, bool ordered) {
    std::time_t last = 0;
    int bad = 0;
    for (const std::string& line : lines) {
      std::smatch m;
      if (!std::regex_match(line, m, whole)) {
        if (++bad <= 3) ADD_FAILURE() << "not a whole line: " << line;
        continue;
      }
      if (!ordered) continue;
      std::tm t{};
      strptime(m[1].str().c_str(), "%d/%b/%Y %H:%M:%S", &t);
      t.tm_isdst = -1;
      const std::time_t at = std::mktime(&t);
      EXPECT_GE(at, last) << line;
      last = std::max(last, at);
    }
    EXPECT_EQ(bad, 0);
  };
  const std::vector<std::string> access = log_lines("access");
  const std::vector<std::string> attack = log_lines("attack");
  EXPECT_EQ(access.size(), static_cast<std::size_t>(passed.load()));
  EXPECT_EQ(attack.size(), static_cast<std::size_t>(refused.load()));
  // The combined line is dated when its request came, and written when its
  // answer has ended: its order is that of the answers.
  check(access, access_line, format != "combined");
  check(attack, attack_line, true);
  // Each client asks one request after the other, moving to another loop
  // after each refusal: its lines in each log come in the order it asked.
  auto in_client_order = [&](const std::vector<std::string>& lines) {
    const std::regex numbers(R"(client=(\d+)&n=(\d+))");
    std::vector<int> last(kClients, -1);
    for (const std::string& line : lines) {
      std::smatch m;
      if (!std::regex_search(line, m, numbers)) continue;
      const int id = std::stoi(m[1].str());
      const int n = std::stoi(m[2].str());
      ASSERT_LT(id, kClients) << line;
      EXPECT_GT(n, last[static_cast<std::size_t>(id)]) << line;
      last[static_cast<std::size_t>(id)] = n;
    }
  };
  in_client_order(access);
  in_client_order(attack);
}

INSTANTIATE_TEST_SUITE_P(Formats, LoopLogs, ::testing::Values("", "combined"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '\0' ? "DefaultFormat" : "CombinedFormat");
                         });

}  // namespace
}  // namespace bastivo
