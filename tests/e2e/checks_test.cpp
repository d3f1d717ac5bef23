// The request checks and the access and attack logs, end to end: real
// requests against the real program, exact answers, exact log lines and log
// files named by a clock the test controls (libfaketime).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

const char kForbidden[] = "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied";
const char kDosProtect[] = "HTTP/1.1 600 Forbidden\r\n\r\n600 DOS Protect";

const char kRules[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "   <rule keyword=\"HEAD\" status=\"valid\"/>\n"
    "   <rule keyword=\"PUT\" status=\"invalid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\">\n"
    "   <rule name=\"Url\" status=\"valid\" length=\"40\"/>\n"
    "   <rule name=\"Cookie\" status=\"valid\" length=\"16\"/>\n"
    "  </filter>\n"
    "  <filter type=\"group\">\n"
    "   <rule name=\"traversal\" id=\"6\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"dot_dot_slash\" keyword=\"\\.\\./\" status=\"valid\" group=\"6\"/>\n"
    "  </filter>\n";

std::string exchange(uint16_t port, const std::string& request) {
  RawClient client(port);
  if (!client.send_all(request)) return "";
  return client.read_until_close(5s).data;
}

class ChecksTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options) {
    origin_ = std::make_unique<Origin>();
    options.backend_port = origin_->port();
    if (options.static_filters.empty()) options.static_filters = kRules;
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }
  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

// Each refusal reason reaches the attack log through a real request, with
// the exact answer the client gets.
TEST_F(ChecksTest, EveryRefusalReasonReachesTheAttackLog) {
  start({});
  struct Case {
    std::string request;
    const char* answer;
    const char* logged;  // the end of the attack log line
  };
  const std::vector<Case> cases = {
      {"PUT /x HTTP/1.1\r\nHost: a\r\n\r\n", kForbidden, "\"PUT /x HTTP/1.1 \" 403 METHOD"},
      {"POST /a/../b HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kForbidden,
       "\"POST /a/../b HTTP/1.1 \" 403 BASIC:dot_dot_slash"},
      {"GET /" + std::string(40, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", kForbidden,
       " HTTP/1.1 \" 403 BUFFER_LIMIT"},
      {"GET / HTTP/1.1\r\nCookie: " + std::string(17, 'c') + "\r\n\r\n", kForbidden,
       "\"GET / HTTP/1.1 \" 403 BUFFER_LIMIT"},
      {"GET /old/site.bak HTTP/1.1\r\nHost: a\r\n\r\n", kForbidden, "\"GET /old/site.bak HTTP/1.1 \" 403 FILE_TYPE"},
      {"GET /a/../../etc HTTP/1.1\r\nHost: a\r\n\r\n", kForbidden,
       "\"GET /a/../../etc HTTP/1.1 \" 403 BASIC:dot_dot_slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(firewall_->port(), c.request), c.answer) << c.request;
    EXPECT_TRUE(firewall_->wait_for_attack_log(c.logged)) << c.logged << "\n" << firewall_->attack_log();
  }
  // Refused requests never reached the backend; the allowed ones did.
  EXPECT_EQ(origin_->requests_served(), 0u);
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /a.bak?x=1 HTTP/1.1\r\nHost: a\r\n\r\n"));  // the file type anchors at the end
  EXPECT_EQ(client.read_response().status, 200);
  ASSERT_TRUE(client.send_all("HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n"));  // allowed, and checked like a GET
  EXPECT_EQ(client.read_response(kDefaultTimeout, true).status, 200);
}

// Detection only: what the rule checks would refuse is logged as an attack
// with DETECT: and passes on to the backend and the access log; a request
// the engine cannot forward is still answered by the engine.
TEST_F(ChecksTest, DetectionOnlyLogsWhatItWouldRefuseAndPassesIt) {
  FirewallOptions options;
  options.detect_only = true;
  start(options);
  EXPECT_TRUE(firewall_->wait_for_stdout("started on port"));
  EXPECT_TRUE(firewall_->wait_for_stdout(
      "Detection only: requests that break a rule are logged as attacks (DETECT:) and passed on\n"))
      << firewall_->stdout_text();
  struct Case {
    std::string method, target;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"PUT", "/x", "METHOD"},
      {"GET", "/" + std::string(40, 'a'), "BUFFER_LIMIT"},
      {"GET", "/old/site.bak", "FILE_TYPE"},
      {"GET", "/a/../../etc", "BASIC:dot_dot_slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string line = c.method + " " + c.target + " HTTP/1.1";
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all(line + "\r\nHost: a\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
    EXPECT_TRUE(firewall_->wait_for_attack_log("\"" + line + " \" 200 DETECT:" + c.reason + "\n"))
        << firewall_->attack_log();
    EXPECT_TRUE(firewall_->wait_for_access_log("\"" + line + " \" 200\n")) << firewall_->access_log();
  }
  std::vector<std::string> served;
  for (const OriginRequest& r : origin_->requests()) served.push_back(r.method + " " + r.target);
  EXPECT_EQ(served, (std::vector<std::string>{"PUT /x", "GET /" + std::string(40, 'a'), "GET /old/site.bak",
                                              "GET /a/../../etc"}));
  // The engine itself still refuses what it cannot forward.
  EXPECT_EQ(exchange(firewall_->port(), "GET x HTTP/1.1\r\n\r\n").substr(0, 24), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(origin_->requests_served(), 4u);
}

TEST_F(ChecksTest, DosProtectionOverloadThenDamp) {
  FirewallOptions options;
  options.dos = true;
  options.dos_max = 2;
  options.dos_damp = 30;
  options.dos_timeout = 60;
  start(options);
  const std::string request = "GET /page HTTP/1.1\r\nHost: a\r\n\r\n";
  // A window of requests that passes, as long as the second has not turned.
  auto second = [] { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); };
  int64_t start_second;
  do {
    start_second = second();
    RawClient client(firewall_->port());
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(client.send_all(request));
      EXPECT_EQ(client.read_response().status, 200);
    }
  } while (second() != start_second);  // all four must fall in one second
  std::this_thread::sleep_for(1200ms);
  // The request that closes the window finds four requests in it.
  EXPECT_EQ(exchange(firewall_->port(), request), kDosProtect);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"GET /page HTTP/1.1 \" 600 DOS_PROTECT:IP_ACCESS_OVERLOAD"));
  // And then every request is refused while the damp period lasts.
  EXPECT_EQ(exchange(firewall_->port(), request), kDosProtect);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"GET /page HTTP/1.1 \" 600 DOS_PROTECT:IP_UNDER_DAMP"));
}

// The layout of both lines, with the local time of the request.
TEST_F(ChecksTest, LogLinesHaveTheDocumentedLayout) {
  FirewallOptions options;
  options.env = {"TZ=UTC"};
  start(options);
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /shop?item=7 HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);
  EXPECT_EQ(exchange(firewall_->port(), "PUT /up HTTP/1.0\r\n\r\n"), kForbidden);
  ASSERT_TRUE(firewall_->wait_for_attack_log("METHOD"));
  const std::regex access(R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z][a-z]/\d{4} \d\d:\d\d:\d\d \] "GET /shop\?item=7 HTTP/1\.1 " 200\n)");
  const std::regex attack(R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z][a-z]/\d{4} \d\d:\d\d:\d\d \] "PUT /up HTTP/1\.0 " 403 METHOD\n)");
  EXPECT_TRUE(std::regex_match(firewall_->access_log(), access)) << firewall_->access_log();
  EXPECT_TRUE(std::regex_match(firewall_->attack_log(), attack)) << firewall_->attack_log();
  // Control bytes in what the client chose cannot forge or split lines.
  EXPECT_EQ(exchange(firewall_->port(), "PUT /a\x1b[31m\x7f\xff HTTP/1.1\r\n\r\n"), kForbidden);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"PUT /a\\x1b[31m\\x7f\\xff HTTP/1.1 \" 403 METHOD\n"))
      << firewall_->attack_log();
}

// The engine's clock is libfaketime's, frozen at what the test writes into
// a file that the library reads again on every call.
class ClockedLogs : public ChecksTest {
 protected:
  void start_at(const std::string& when, const std::vector<std::string>& args) {
    const char* library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (!path_exists(library)) GTEST_SKIP() << "libfaketime is not installed (scripts/install-deps installs it)";
    clock_file_ = clock_dir_.file("now");
    set_clock(when);
    FirewallOptions options;
    options.env = {"LD_PRELOAD=" + std::string(library), "FAKETIME_TIMESTAMP_FILE=" + clock_file_,
                   "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC",
                   // A sanitizer build's runtime must otherwise come first.
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    options.extra_args = args;
    start(options);
  }
  // A frozen clock: the time does not move until the test moves it.
  void set_clock(const std::string& when) { write_file(clock_file_, when + "\n"); }

  void request(const std::string& target) {
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const std::string& path : firewall_->access_log_files()) result.push_back(path.substr(path.rfind('/') + 1));
    return result;
  }
  std::string file(const std::string& name) const {
    return read_file(firewall_->base_dir() + "/logfiles/access/" + name).value_or("");
  }

  TempDir clock_dir_;
  std::string clock_file_;
};

TEST_F(ClockedLogs, PeriodsStartNewFilesNamedForTheirFirstRequest) {
  struct Step {
    const char* clock;
    const char* target;
  };
  struct Case {
    const char* rotation;
    std::vector<Step> steps;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"hourly",
       {{"2026-12-17 10:59:59", "/a"}, {"2026-12-17 11:00:01", "/b"}, {"2026-12-17 11:40:00", "/c"}},
       {"ac261217_105959.log", "ac261217_110001.log"}},
      {"daily",
       {{"2026-12-17 09:05:03", "/a"}, {"2026-12-17 23:59:59", "/b"}, {"2026-12-18 00:00:01", "/c"}},
       {"ac261217_090503.log", "ac261218_000001.log"}},
      // Weekly: a new file whenever the day of the week differs from the
      // one at opening, so with the first request of each new day.
      {"weekly",
       {{"2026-12-17 09:00:00", "/a"}, {"2026-12-17 18:00:00", "/b"}, {"2026-12-18 09:00:00", "/c"}},
       {"ac261217_090000.log", "ac261218_090000.log"}},
      {"monthly",
       {{"2026-11-30 12:00:00", "/a"}, {"2026-12-01 00:00:00", "/b"}, {"2026-12-31 23:00:00", "/c"}},
       {"ac261130_120000.log", "ac261201_000000.log"}},
      {"never",
       {{"2026-01-01 00:00:00", "/a"}, {"2026-12-31 23:59:59", "/b"}},
       {"ac260101_000000.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    start_at(c.steps[0].clock, {"--log-rotation", c.rotation});
    if (IsSkipped() || HasFatalFailure()) return;
    for (const Step& step : c.steps) {
      set_clock(step.clock);
      // The loop takes the time once a pass; let a pass go by.
      std::this_thread::sleep_for(1100ms);
      request(step.target);
    }
    ASSERT_TRUE(firewall_->wait_for_access_log(std::string("GET ") + c.steps.back().target + " "));
    EXPECT_EQ(names(), c.files);
    firewall_->stop();
  }
}

TEST_F(ClockedLogs, SizeLimitClosesTheFileAfterTheLineThatPassesIt) {
  start_at("2026-12-17 09:00:00", {"--log-rotation", "300"});
  if (IsSkipped() || HasFatalFailure()) return;
  // Each line is 62 bytes. The fifth passes 300 bytes, but a file started
  // within the same second has the same name: appending goes on in it.
  for (int i = 0; i < 5; ++i) request("/p" + std::to_string(i));
  set_clock("2026-12-17 09:00:05");
  std::this_thread::sleep_for(1100ms);
  request("/p5");  // passes the limit: the last line of the old file
  request("/p6");  // the first of the new one
  ASSERT_TRUE(firewall_->wait_for_access_log("GET /p6 "));
  ASSERT_EQ(names(), (std::vector<std::string>{"ac261217_090000.log", "ac261217_090005.log"}));
  std::string expected_old;
  for (int i = 0; i < 6; ++i) {
    expected_old += "127.0.0.1 - - [17/Dec/2026 09:00:0" + std::string(i < 5 ? "0" : "5") + " ] \"GET /p" +
                    std::to_string(i) + " HTTP/1.1 \" 200\n";
  }
  EXPECT_EQ(file("ac261217_090000.log"), expected_old);
  EXPECT_EQ(file("ac261217_090005.log"), "127.0.0.1 - - [17/Dec/2026 09:00:05 ] \"GET /p6 HTTP/1.1 \" 200\n");
}

}  // namespace
}  // namespace bastivo::test
