// The metrics endpoint, the DoS answer choice and the reopening of the logs,
// end to end: real traffic through the real program, the figures read with
// curl, the logs moved away as logrotate moves them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/metrics_scrape.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

// Enough rules for each kind of refusal, in a site whose only methods are
// GET and POST.
const char kRules[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\">\n"
    "   <rule name=\"Url\" status=\"valid\" length=\"60\"/>\n"
    "  </filter>\n"
    "  <filter type=\"group\">\n"
    "   <rule name=\"system\" id=\"1\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".old\" keyword=\"\\.old$\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"etc_passwd\" keyword=\"etc/passwd\" status=\"valid\" group=\"1\"/>\n"
    "  </filter>\n";

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// What a client sent and got, byte for byte.
struct Traffic {
  long long sent = 0;
  long long received = 0;
};

std::string exchange(uint16_t port, const std::string& request, Traffic& traffic) {
  RawClient client(port);
  if (!client.send_all(request)) return "";
  const std::string answer = client.read_until_close(10s).data;
  traffic.sent += static_cast<long long>(request.size());
  traffic.received += static_cast<long long>(answer.size());
  return answer;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
}

class MetricsTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options) {
    origin_ = std::make_unique<Origin>();
    options.backend_port = origin_->port();
    options.static_filters = kRules;
    metrics_port_ = free_port();
    options.extra_elements += metrics_element(metrics_port_);
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }
  uint16_t port() const { return firewall_->port(); }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
  uint16_t metrics_port_ = 0;
};

// Every figure the endpoint gives equals what the test sent and got: each
// reason's refusals, the rule's hits, the backend's 504s and 502s, the
// bytes both ways and the answers the latency histogram took. The figures
// are read between the kinds of traffic as well as at the end.
TEST_F(MetricsTest, ScrapedFiguresEqualWhatWasSent) {
  FirewallOptions options;
  options.ttl = 1;
  start(options);
  Traffic traffic;

  const int ordinary = 7;
  for (int i = 0; i < ordinary; ++i) {
    EXPECT_NE(exchange(port(), get("/page" + std::to_string(i)), traffic).find(" 200 "), std::string::npos);
  }
  std::string text = scrape(metrics_port_);
  EXPECT_EQ(sample(text, "bastivo_requests_accepted_total"), ordinary) << text;
  EXPECT_EQ(sample(text, "bastivo_engine_running"), 1);

  struct Attack {
    std::string request;
    const char* reason;
    int count;
  };
  const Attack attacks[] = {
      {"PUT /x HTTP/1.1\r\nHost: a\r\n\r\n", "METHOD", 3},
      {get("/" + std::string(80, 'a')), "BUFFER_LIMIT", 2},
      {get("/site.old"), "FILE_TYPE", 4},
      {get("/x/etc/passwd"), "BASIC", 5},
      {"GET /v HTTP/1\r\nHost: a\r\n\r\n", "BAD_REQUEST", 2},
  };
  int refusals = 0;
  for (const Attack& attack : attacks) {
    for (int i = 0; i < attack.count; ++i) {
      const std::string answer = exchange(port(), attack.request, traffic);
      EXPECT_TRUE(answer.rfind("HTTP/1.1 4", 0) == 0) << attack.reason << ": " << answer;
    }
    refusals += attack.count;
  }
  text = scrape(metrics_port_);
  for (const Attack& attack : attacks) EXPECT_EQ(sample(text, refused(attack.reason)), attack.count) << attack.reason;
  for (const char* none : {"DOS_PROTECT:IP_ACCESS_OVERLOAD", "DOS_PROTECT:IP_UNDER_DAMP", "DOS_PROTECT:CONNECTIONS",
                           "AUTH_FAILED", "OTHER"}) {
    EXPECT_EQ(sample(text, refused(none)), 0) << none;
  }
  EXPECT_EQ(sample(text, "bastivo_rule_hits_total{list=\"basic\",group=\"system\",rule=\"etc_passwd\"}"), 5);
  EXPECT_EQ(sample(text, "bastivo_rule_hits_total{list=\"file\",group=\"\",rule=\".old\"}"), 4);
  EXPECT_EQ(sample(text, "bastivo_refused_by_address{address=\"127.0.0.1\"}"), refusals);
  EXPECT_EQ(sample(text, "bastivo_requests_accepted_total"), ordinary);

  // A backend that takes the request and never answers: 504 after ttl.
  origin_->set_mode(AcceptMode::silent);
  for (int i = 0; i < 2; ++i) EXPECT_NE(exchange(port(), get("/slow"), traffic).find(" 504 "), std::string::npos);
  // No backend at all: 502.
  origin_.reset();
  for (int i = 0; i < 3; ++i) EXPECT_NE(exchange(port(), get("/gone"), traffic).find(" 502 "), std::string::npos);

  // Idle connections are counted once a second: both gauges come to 0.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string now = scrape(metrics_port_);
        return sample(now, "bastivo_connections_open") == 0 && sample(now, "bastivo_connections_idle") == 0;
      },
      5s));
  text = scrape(metrics_port_);
  EXPECT_EQ(sample(text, "bastivo_backend_timeouts_total"), 2) << text;
  EXPECT_EQ(sample(text, "bastivo_backend_unreachable_total"), 3);
  EXPECT_EQ(sample(text, "bastivo_requests_accepted_total"), ordinary + 5);
  EXPECT_EQ(sample(text, "bastivo_client_received_bytes_total"), traffic.sent);
  EXPECT_EQ(sample(text, "bastivo_client_sent_bytes_total"), traffic.received);
  // Only the ordinary requests had an answer from the backend.
  EXPECT_EQ(sample(text, "bastivo_backend_latency_seconds_count"), ordinary);
  EXPECT_EQ(sample(text, "bastivo_backend_latency_seconds_bucket{le=\"+Inf\"}"), ordinary);

  // The endpoint answers nothing but its figures.
  const CommandResult other = run_command(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:" + std::to_string(metrics_port_) + "/"});
  EXPECT_EQ(other.out, "404");
  // And the site's port does not serve them: /metrics there is a request
  // like any other, for the backend.
  EXPECT_EQ(sample(scrape(metrics_port_), "bastivo_requests_accepted_total"), ordinary + 5);
}

// While the engine only detects, what a rule would refuse is counted as
// detected (and the rule's hit), passes on, and is no refusal.
TEST_F(MetricsTest, DetectionOnlyCountsDetected) {
  FirewallOptions options;
  options.detect_only = true;
  start(options);
  Traffic traffic;
  for (int i = 0; i < 3; ++i) EXPECT_NE(exchange(port(), get("/x/etc/passwd"), traffic).find(" 200 "), std::string::npos);
  const std::string text = scrape(metrics_port_);
  EXPECT_EQ(sample(text, "bastivo_requests_detected_total"), 3) << text;
  EXPECT_EQ(sample(text, "bastivo_requests_accepted_total"), 3);
  EXPECT_EQ(sample(text, refused("BASIC")), 0);
  EXPECT_EQ(sample(text, "bastivo_rule_hits_total{list=\"basic\",group=\"system\",rule=\"etc_passwd\"}"), 3);
}

// Open connections and idle ones: a client that keeps its connection after
// an answer is idle; one whose request the backend still holds is not.
TEST_F(MetricsTest, OpenAndIdleConnections) {
  start({});
  RawClient idle(port());
  ASSERT_TRUE(idle.send_all("GET /keep HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(idle.read_response().status, 200);
  origin_->set_mode(AcceptMode::silent);
  RawClient waiting(port());
  ASSERT_TRUE(waiting.send_all("GET /wait HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = scrape(metrics_port_);
        return sample(text, "bastivo_connections_open") == 2 && sample(text, "bastivo_connections_idle") == 1;
      },
      5s))
      << scrape(metrics_port_);
}

// A reload (SIGHUP) that moves <metrics> moves the endpoint; the figures
// carry on.
TEST_F(MetricsTest, ReloadMovesTheEndpoint) {
  start({});
  Traffic traffic;
  exchange(port(), get("/before"), traffic);
  const std::string path = firewall_->base_dir() + "/config.xml";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const uint16_t moved = free_port();
  const std::string before = "port=\"" + std::to_string(metrics_port_) + "\"";
  ASSERT_NE(text.find(before), std::string::npos) << text;
  text.replace(text.find(before), before.size(), "port=\"" + std::to_string(moved) + "\"");
  std::ofstream(path) << text;
  ASSERT_EQ(kill(firewall_->pid(), SIGHUP), 0);
  EXPECT_TRUE(eventually(
      [&] {
        const CommandResult r = run_command(
            {"curl", "-s", "--max-time", "1", "http://127.0.0.1:" + std::to_string(moved) + "/metrics"});
        return r.status == 0 && sample(r.out, "bastivo_requests_accepted_total") == 1;
      },
      5s))
      << firewall_->stderr_text();
  const CommandResult old_port =
      run_command({"curl", "-s", "--max-time", "1", "http://127.0.0.1:" + std::to_string(metrics_port_) + "/metrics"});
  EXPECT_NE(old_port.status, 0);
}

// A metrics port that is the site's own is refused with a word, and the
// site is served all the same.
TEST(MetricsPort, NeverTheSitePort) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_port = free_port();
  options.extra_elements = metrics_element(options.listen_port);
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  EXPECT_TRUE(firewall.wait_for_stderr("would share the site's port")) << firewall.stderr_text();
  RawClient client(firewall.port());
  ASSERT_TRUE(client.send_all(get("/metrics")));
  const HttpResponse response = client.read_response();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "origin: GET /metrics\n");
}

// status="429" answers DoS refusals with 429 and Retry-After (the damping
// time), logs 429, and counts them by their reason; without it, 600 as
// ever.
TEST(DosStatus, TooManyRequestsWithRetryAfter) {
  struct Case {
    int status_attribute;
    std::string answer;
    const char* logged;
  };
  const Case cases[] = {
      {429, "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\n\r\n429 Too Many Requests", "\" 429 DOS_PROTECT:"},
      {0, "HTTP/1.1 600 Forbidden\r\n\r\n600 DOS Protect", "\" 600 DOS_PROTECT:"},
  };
  for (const Case& c : cases) {
    Origin origin;
    FirewallOptions options;
    options.backend_port = origin.port();
    options.dos = true;
    options.dos_max = 1;
    options.dos_damp = 30;
    options.dos_timeout = 60;
    options.dos_status = c.status_attribute;
    const uint16_t metrics = free_port();
    options.extra_elements = metrics_element(metrics);
    Firewall firewall(options);
    ASSERT_TRUE(firewall.start());
    // Requests within one second pass; the first of a later second closes
    // the window with more than max in it, and the damp period begins.
    std::string answer;
    int sent = 0;
    for (; sent < 400 && answer.find("DOS") == std::string::npos && answer.find(" 429 ") == std::string::npos;
         ++sent) {
      RawClient client(firewall.port());
      ASSERT_TRUE(client.send_all(get("/p")));
      answer = client.read_until_close(5s).data;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(answer, c.answer);
    // Damped now: the next one is refused too, as under damp.
    RawClient again(firewall.port());
    ASSERT_TRUE(again.send_all(get("/p")));
    EXPECT_EQ(again.read_until_close(5s).data, c.answer);
    EXPECT_TRUE(firewall.wait_for_attack_log(c.logged)) << firewall.attack_log();
    const std::string text = scrape(metrics);
    EXPECT_EQ(sample(text, refused("DOS_PROTECT:IP_ACCESS_OVERLOAD")), 1) << text;
    EXPECT_EQ(sample(text, refused("DOS_PROTECT:IP_UNDER_DAMP")), 1);
    EXPECT_EQ(sample(text, "bastivo_requests_accepted_total"), sent - 1);
  }
}

// SIGUSR1 after the files were moved away, as logrotate does: the lines
// written before the signal are in the moved files, the later ones in new
// files at the same paths, and none is lost or doubled.
TEST(LogReopen, SigusrAfterMovingMakesNewFilesAndLosesNoLine) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.system_log = true;
  options.static_filters = kRules;
  options.extra_args = {"--log-rotation", "never"};
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  Traffic traffic;
  auto send_round = [&](int round) {
    for (int i = 0; i < 5; ++i) exchange(firewall.port(), get("/r" + std::to_string(round) + "_" + std::to_string(i)), traffic);
    exchange(firewall.port(), get("/r" + std::to_string(round) + ".old"), traffic);
  };
  send_round(1);
  ASSERT_TRUE(firewall.wait_for_access_log("/r1_4 "));
  ASSERT_TRUE(firewall.wait_for_attack_log("/r1.old "));
  const std::vector<std::string> access = firewall.access_log_files();
  const std::vector<std::string> attack = firewall.attack_log_files();
  ASSERT_EQ(access.size(), 1u);
  ASSERT_EQ(attack.size(), 1u);
  const std::string operation = firewall.base_dir() + "/logfiles/operation.log";
  ASSERT_TRUE(std::filesystem::exists(operation));

  // Moved, then written to before the signal: those lines go to the moved
  // file, which the engine still holds.
  for (const std::string& path : {access[0], attack[0], operation}) std::filesystem::rename(path, path + ".1");
  send_round(2);
  ASSERT_EQ(kill(firewall.pid(), SIGUSR1), 0);
  // The engine takes the signal at its next pass (within about a second).
  std::this_thread::sleep_for(1500ms);
  send_round(3);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(access[0]) && std::filesystem::exists(attack[0]); }, 5s));
  EXPECT_TRUE(firewall.wait_for_access_log("/r3_4 "));
  EXPECT_TRUE(firewall.wait_for_attack_log("/r3.old "));

  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto count = [](const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  const std::string old_access = read(access[0] + ".1");
  const std::string new_access = read(access[0]);
  for (int i = 0; i < 5; ++i) {
    for (int round : {1, 2}) {
      EXPECT_EQ(count(old_access, "/r" + std::to_string(round) + "_" + std::to_string(i) + " "), 1u) << old_access;
    }
    EXPECT_EQ(count(new_access, "/r3_" + std::to_string(i) + " "), 1u) << new_access;
  }
  EXPECT_EQ(count(new_access, "/r1_"), 0u);
  EXPECT_EQ(count(new_access, "/r2_"), 0u);
  const std::string old_attack = read(attack[0] + ".1");
  const std::string new_attack = read(attack[0]);
  EXPECT_EQ(count(old_attack, "/r1.old "), 1u);
  EXPECT_EQ(count(old_attack, "/r2.old "), 1u);
  EXPECT_EQ(count(new_attack, "/r3.old "), 1u);
  EXPECT_EQ(count(new_attack, "/r2.old "), 0u);
  // The service still runs, and its next operation entry (the stop) goes to
  // a new operation log.
  EXPECT_TRUE(firewall.running());
  EXPECT_EQ(firewall.stop(SIGTERM), 0);
  EXPECT_NE(read(operation).find("StopService"), std::string::npos) << read(operation);
  EXPECT_EQ(read(operation + ".1").find("StopService"), std::string::npos);
}

}  // namespace
}  // namespace bastivo::test
