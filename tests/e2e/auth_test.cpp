// Basic authentication end to end: the real program in front of the
// scripted origin, password files made by the real htpasswd tool, and real
// clients (curl -u, and raw requests with hand-made Authorization lines).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/base64.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

const char k401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"user\"\r\n\r\n401 Authentication required";

// The Authorization line for user and password, with the scheme as given.
std::string authorization(std::string_view user, std::string_view password, std::string_view scheme = "Basic") {
  return "Authorization: " + std::string(scheme) + " " + base64(std::string(user) + ":" + std::string(password)) +
         "\r\n";
}

// A GET request that asks for the connection to end with the answer, so
// that every answer, accepted or refused, ends with the close.
std::string get(std::string_view target, std::string_view extra_lines = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
         std::string(extra_lines) + "\r\n";
}

// The same on a connection that stays open.
std::string get_kept(std::string_view target, std::string_view extra_lines = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra_lines) + "\r\n";
}

// The password file line htpasswd makes for user and password with the
// scheme option (-B, -m, ...), or nothing when the tool lacks the option.
std::optional<std::string> htpasswd_line(const std::string& option, const std::string& user,
                                         const std::string& password) {
  const CommandResult r = run_command({"htpasswd", "-nb" + option.substr(1), user, password});
  if (r.status != 0 || r.out.rfind(user + ":", 0) != 0) return std::nullopt;
  return r.out.substr(0, r.out.find('\n'));
}

// A bcrypt line of the given cost for user and password, made by htpasswd.
std::optional<std::string> bcrypt_line(int cost, const std::string& user, const std::string& password) {
  const CommandResult r = run_command({"htpasswd", "-nbBC", std::to_string(cost), user, password});
  if (r.status != 0 || r.out.rfind(user + ":", 0) != 0) return std::nullopt;
  return r.out.substr(0, r.out.find('\n'));
}

class BasicAuthTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options) {
    origin_ = std::make_unique<Origin>();
    options.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  // Sends one request on a new connection and returns everything the
  // firewall sent until it closed.
  std::string exchange(const std::string& request) {
    RawClient client(firewall_->port());
    if (!client.send_all(request)) return "";
    return client.read_until_close(5s).data;
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

// Each scheme htpasswd offers, and a plain-text line, accepts its own
// password and nothing else; the access log names the accepted user.
TEST_F(BasicAuthTest, EveryHtpasswdFormatAcceptsOnlyItsPassword) {
  struct Format {
    const char* option;  // htpasswd's; empty: a plain-text line written by hand
    const char* user;
  };
  const Format formats[] = {
      {"-B", "bcrypt"}, {"-m", "apr1"}, {"-s", "sha1"}, {"-2", "sha256"}, {"-5", "sha512"}, {"-p", "plain"},
      {"", "handwritten"},
  };
  std::string file;
  std::vector<const Format*> present;
  for (const Format& f : formats) {
    // Colons and blanks inside a password are part of it.
    const std::string password = std::string("pw:") + f.user + " 1!";
    if (f.option[0] == '\0') {
      file += std::string(f.user) + ":" + password + " \t\r\n";  // trailing white space is not part of it
    } else if (auto line = htpasswd_line(f.option, f.user, password)) {
      file += *line + "\n";
    } else {
      std::printf("htpasswd %s is not offered here; that format is not tested\n", f.option);
      continue;
    }
    present.push_back(&f);
  }
  FirewallOptions options;
  options.auth = true;
  options.files = {{"auth/passwd", file}};
  start(options);

  for (const Format* f : present) {
    SCOPED_TRACE(f->user);
    const std::string password = std::string("pw:") + f->user + " 1!";
    const std::string target = std::string("/") + f->user;
    // The real client's own header.
    const CommandResult ok = run_command({"curl", "-sS", "-u", std::string(f->user) + ":" + password,
                                          "http://127.0.0.1:" + std::to_string(firewall_->port()) + target});
    EXPECT_EQ(ok.out, "origin: GET " + target + "\n") << ok.err;
    EXPECT_TRUE(firewall_->wait_for_access_log("127.0.0.1 - " + std::string(f->user) + " [")) << firewall_->access_log();
    for (const std::string& wrong : {password + "x", password.substr(0, password.size() - 1), std::string(),
                                     std::string("pw:") + f->user + " 1?"}) {
      EXPECT_EQ(exchange(get(target, authorization(f->user, wrong))), k401) << wrong;
    }
  }
  EXPECT_GE(present.size(), 5u) << "htpasswd offers fewer formats than expected";
  // Only the accepted requests reached the backend, and every wrong
  // password left a line in the attack log.
  EXPECT_EQ(origin_->requests_served(), present.size());
  std::string expected;
  for (const Format* f : present) {
    for (int i = 0; i < 4; ++i) expected += "\"GET /" + std::string(f->user) + " HTTP/1.1 \" 401 AUTH_FAILED\n";
  }
  std::string logged = firewall_->attack_log();
  // Only what follows the time, which varies.
  logged = std::regex_replace(logged, std::regex(R"(^127\.0\.0\.1 - - \[[^\]]*\] )", std::regex::multiline), "");
  EXPECT_EQ(logged, expected);
}

// Faults of the header itself, and every head of a kept-alive connection
// being checked on its own.
TEST_F(BasicAuthTest, HeaderFaultsAreRefusedAndEachHeadIsChecked) {
  FirewallOptions options;
  options.auth = true;
  options.files = {{"auth/passwd", "carol:open sesame\nmallory\ncarol:second line is never read\n"}};
  start(options);
  const std::string creds = base64("carol:open sesame");
  const std::vector<std::string> refused = {
      "",                                                      // no header
      "Authorization: basic " + creds + "\r\n",                // the scheme is case-sensitive
      "Authorization: BASIC " + creds + "\r\n",
      "Authorization: Basic\r\n",
      "Authorization: Basic " + base64("carol") + "\r\n",      // no colon
      "Authorization: Bearer " + creds + "\r\n",
      authorization("mallory", ""),                            // a line without a colon names nobody
      authorization("carol", "second line is never read"),     // the first line for a user decides
      authorization("Carol", "open sesame"),                   // names are case-sensitive
  };
  for (const std::string& line : refused) {
    EXPECT_EQ(exchange(get("/", line)), k401) << line;
  }
  EXPECT_EQ(origin_->requests_served(), 0u);

  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all(get_kept("/first", authorization("carol", "open sesame"))));
  EXPECT_EQ(client.read_response().body, "origin: GET /first\n");
  ASSERT_TRUE(client.send_all(get_kept("/second")));
  const ReadResult second = client.read_until_close(5s);
  EXPECT_EQ(second.data, k401);
  EXPECT_EQ(origin_->requests_served(), 1u);
}

// With site-wide authentication on and its file missing, nobody gets in.
TEST_F(BasicAuthTest, MissingSiteWideFileRefusesEveryRequest) {
  FirewallOptions options;
  options.auth = true;
  options.auth_file = "missing";
  options.files = {{"auth/passwd", "carol:open sesame\n"}};
  start(options);
  for (const std::string& request :
       {get("/"), get("/index.html", authorization("carol", "open sesame")),
        std::string("POST /form HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")}) {
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all(request));
    const ReadResult result = client.read_until_close(5s);
    EXPECT_EQ(result.data, k401) << request;
    EXPECT_TRUE(result.closed) << request;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->connections_accepted(), 0u);
  EXPECT_EQ(firewall_->access_log(), "");
  // The challenges to requests without credentials are not logged; the
  // credentials that could not be checked are.
  const std::string attacks = firewall_->attack_log();
  EXPECT_EQ(std::count(attacks.begin(), attacks.end(), '\n'), 1) << attacks;
  EXPECT_NE(attacks.find("\"GET /index.html HTTP/1.1 \" 401 AUTH_FAILED\n"), std::string::npos) << attacks;
}

// Without site-wide authentication, auth/site/<directory>/.htpasswd
// guards that directory of the site, and a request cannot reach the
// directory by another spelling of its path without meeting that file.
TEST_F(BasicAuthTest, DirectoryFileGuardsItsDirectoryWhateverThePathSpelling) {
  const auto line = htpasswd_line("-B", "alice", "wonder land");
  ASSERT_TRUE(line) << "htpasswd -B is needed";
  FirewallOptions options;
  options.files = {{"auth/site/private/.htpasswd", *line + "\n"}};
  start(options);
  const std::string alice = authorization("alice", "wonder land");

  EXPECT_EQ(exchange(get("/private/x")), k401);
  EXPECT_EQ(exchange(get("/private/x", authorization("alice", "wonder"))), k401);
  EXPECT_NE(exchange(get("/private/x", alice)).find("\r\n\r\norigin: GET /private/x\n"), std::string::npos);
  EXPECT_TRUE(firewall_->wait_for_access_log("127.0.0.1 - alice [")) << firewall_->access_log();
  // Elsewhere nobody is asked; the access log has no user then.
  for (const char* open : {"/other/x", "/privateer/x", "/"}) {
    EXPECT_NE(exchange(get(open)).find("\r\n\r\norigin: GET " + std::string(open) + "\n"), std::string::npos)
        << open;
  }
  EXPECT_TRUE(firewall_->wait_for_access_log("127.0.0.1 - - [")) << firewall_->access_log();

  struct Case {
    const char* target;
    bool alice_gets_in;  // the directory is found as the backend finds it; false: refused outright
  };
  const Case cases[] = {
      {"/%2e%2e/private/x", true},
      {"/private/%2e%2e/private/x", true},
      {"/../private/x", true},
      {"//private//x", true},
      {"/private/./x", true},
      {"/%70rivate/x", true},
      {"/private%2fx", true},
      {"/private/x?next=/other/", true},
      {"http://localhost/private/x", true},
      {"/private%00/x", false},
      {"/private/%00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const size_t before = origin_->requests_served();
    const std::string anonymous = exchange(get(c.target));
    EXPECT_EQ(anonymous.rfind("HTTP/1.1 4", 0), 0u) << anonymous;
    EXPECT_EQ(anonymous.find("200 OK"), std::string::npos) << anonymous;
    const std::string with_password = exchange(get(c.target, alice));
    if (c.alice_gets_in) {
      EXPECT_EQ(anonymous, k401);
      EXPECT_EQ(with_password.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << with_password;
      ASSERT_TRUE(origin_->wait_for_requests(before + 1));
      EXPECT_EQ(origin_->request(before).target, c.target);
    } else {
      EXPECT_EQ(with_password.rfind("HTTP/1.1 4", 0), 0u) << with_password;
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(origin_->requests_served(), before);
    }
  }
}

// Slow hashes run beside the event loop, not on it: while wrong passwords
// against a cost-12 bcrypt secret are being hashed, a user with a plain-text
// line and one whose bcrypt credentials were verified before are answered
// before any of those hashes comes back (on the loop, each answer would wait
// for the hashes queued before it).
TEST_F(BasicAuthTest, SlowHashesDoNotHoldOtherClients) {
  const auto slow = bcrypt_line(12, "slow", "right");
  ASSERT_TRUE(slow) << "htpasswd -B is needed";
  FirewallOptions options;
  options.auth = true;
  options.files = {{"auth/passwd", *slow + "\nplain:text\n"}};
  start(std::move(options));

  // Verified once: from then on answered from the cache of verified pairs.
  RawClient known(firewall_->port());
  ASSERT_TRUE(known.send_all(get_kept("/known", authorization("slow", "right"))));
  ASSERT_EQ(known.read_response(10s).status, 200);

  std::vector<RawClient> wrong;
  for (int i = 0; i < 2; ++i) {
    wrong.emplace_back(firewall_->port());
    ASSERT_TRUE(wrong.back().send_all(get("/w" + std::to_string(i), authorization("slow", "wrong" + std::to_string(i)))));
  }
  // The hashes are under way now.
  std::this_thread::sleep_for(50ms);
  auto none_answered = [&] {
    for (RawClient& c : wrong) {
      pollfd p{c.fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 0) return false;
    }
    return true;
  };
  RawClient plain(firewall_->port());
  ASSERT_TRUE(plain.send_all(get("/plain", authorization("plain", "text"))));
  EXPECT_EQ(plain.read_response(10s).status, 200);
  EXPECT_TRUE(none_answered());
  ASSERT_TRUE(known.send_all(get_kept("/known-again", authorization("slow", "right"))));
  EXPECT_EQ(known.read_response(10s).status, 200);
  EXPECT_TRUE(none_answered());

  // Each wrong password still gets its 401, and is logged as such.
  for (RawClient& c : wrong) EXPECT_EQ(c.read_until_close(10s).data, k401);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"GET /w1 HTTP/1.1 \" 401 AUTH_FAILED"));
}

// A verdict can come back to a connection that is gone, and a head that
// waited for one goes on as if it had just arrived: pipelined requests
// behind it and a client that closed its sending side after them get their
// answers.
TEST_F(BasicAuthTest, AWaitingHeadGoesOnWithItsVerdict) {
  const auto slow = bcrypt_line(10, "slow", "right");
  ASSERT_TRUE(slow) << "htpasswd -B is needed";
  FirewallOptions options;
  options.auth = true;
  options.files = {{"auth/passwd", *slow + "\n"}};
  start(std::move(options));

  {
    RawClient gone(firewall_->port());
    ASSERT_TRUE(gone.send_all(get("/gone", authorization("slow", "right"))));
  }  // closed before the hash is done

  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all(get_kept("/first", authorization("slow", "right")) +
                              get("/second", authorization("slow", "right"))));
  ::shutdown(client.fd(), SHUT_WR);
  const std::string answers = client.read_until_close(10s).data;
  EXPECT_NE(answers.find("/first"), std::string::npos) << answers;
  EXPECT_NE(answers.find("/second"), std::string::npos) << answers;
  EXPECT_EQ(answers.find("401"), std::string::npos) << answers;

  RawClient refused(firewall_->port());
  ASSERT_TRUE(refused.send_all(get("/third", authorization("slow", "wrong"))));
  EXPECT_EQ(refused.read_until_close(10s).data, k401);
  EXPECT_TRUE(firewall_->running());
}

}  // namespace
}  // namespace bastivo::test
