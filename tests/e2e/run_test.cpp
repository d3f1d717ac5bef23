// The service run the way administrators run their web servers: a
// configuration test before a change, a reload that drops nothing, a stop
// that lets transfers finish, and a start that reports only what is true.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"
#include "tests/support/trickle_origin.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = BASTIVO_BINARY_DIR "/service/bastivod";

// A download of 40 bytes, of which the backend sends 20 at once and the
// rest when the test says so.
const std::string kBody = "0123456789abcdefghij" "ABCDEFGHIJKLMNOPQRST";

int status_of(uint16_t port, const std::string& target) {
  RawClient client(port);
  EXPECT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
  return client.read_response().status;
}

// Starts GET /slow on client and reads the head and the first 20 bytes.
void begin_download(RawClient& client, const TrickleOrigin& backend) {
  ASSERT_TRUE(client.send_all("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n"));
  const std::string head = client.read_until("\r\n\r\n");
  ASSERT_NE(head.find("Content-Length: 40\r\n"), std::string::npos) << head;
  ASSERT_EQ(client.read_exact(20), kBody.substr(0, 20));
  ASSERT_EQ(backend.started(), 1);
}

std::string basic_filter(const std::string& keyword) {
  return default_method_filter() + "  <filter type=\"basic\">\n   <rule name=\"banned\" keyword=\"" + keyword +
         "\" status=\"valid\" group=\"1\"/>\n  </filter>\n";
}

// Writes the configuration of options over the running firewall's and
// sends it SIGHUP.
void reload(Firewall& firewall, const std::string& config) {
  ASSERT_TRUE(firewall.dir().write("config.xml", config));
  ASSERT_EQ(::kill(firewall.pid(), SIGHUP), 0);
}

bool wait_until_ended(Firewall& firewall, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (firewall.running()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A minimal configuration: the <site> element with attrs, then body.
std::string document(const std::string& attrs, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<site " + attrs + ">\n" + body + "</site>\n";
}

const char kSite[] = R"(name="t" ip="127.0.0.1" port="8080" listen_port="18000" ttl="5")";

TEST(Check, NamesEachProblemWithItsLineElementAttributeAndValue) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> lines;  // each after "<path>", in order
  };
  const std::string rule = "   <rule name=\"quote\" keyword=\"'\" status=\"valid\" group=\"1\"/>\n";
  const std::string basic_open = " <policy type=\"static\">\n  <filter type=\"basic\">\n";
  const std::string basic_close = "  </filter>\n </policy>\n";
  const Case cases[] = {
      {"misspelt attribute",
       document(kSite, " <dos-protect enabel=\"1\"/>\n"),
       {":3: error: <dos-protect enabel=\"1\">: enabel is not an attribute of <dos-protect> and is ignored; the "
        "nearest known name is enable"}},
      {"unknown element",
       document(kSite, " <dos-protection enable=\"1\"/>\n"),
       {":3: error: <dos-protection> is not an element of <site> and is ignored; the nearest known name is "
        "<dos-protect>"}},
      {"repeated singleton",
       document(kSite, " <dos-protect enable=\"1\"/>\n <dos-protect enable=\"0\"/>\n"),
       {":4: error: <dos-protect> is given again (first on line 3); each is read in turn: DoS protection is on "
        "when any of them has enable=\"1\", and a later max, damp or timeout other than 0 replaces an earlier one"}},
      {"repeated rule name",
       document(kSite, basic_open + rule + rule + basic_close),
       {":6: error: <rule name=\"quote\"> in <filter type=\"basic\"> has the name of the rule on line 5, which is "
        "in force; this one is skipped"}},
      {"rule that does not compile",
       document(kSite, basic_open + "   <rule name=\"u\" keyword=\"(union\" status=\"valid\" group=\"1\"/>\n" +
                           basic_close),
       {":5: error: <rule keyword=\"(union\">: the basic rule \"u\" is kept but never matches: its keyword does not "
        "compile: missing closing parenthesis at offset 6"}},
      {"backend that is neither address nor name",
       document(R"(name="t" ip="backend:8080" port="8080" listen_port="18000")", ""),
       {":2: error: <site ip=\"backend:8080\">: ip=\"backend:8080\" of <site> is not an IPv4 or IPv6 address or a "
        "host name, so there is no backend to forward to",
        ": error: <site>: the configuration gives no backend address (the ip attribute of <site>)"}},
      {"trusted address that is not an address",
       document(kSite, " <policy type=\"dynamic\">\n  <trust ip=\"intranet\"/>\n </policy>\n"),
       {":4: error: <trust ip=\"intranet\">: ip=\"intranet\" of <trust> is not an IPv4 or IPv6 address, so no "
        "client is trusted"}},
      {"listen address that is not an address",
       document(std::string(kSite) + R"( listen_address="localhost")", ""),
       {": error: the listen_address attribute of <site> is \"localhost\", not an IPv4 or IPv6 address"}},

      {"number that does not fit",
       document(R"(name="t" ip="127.0.0.1" port="8080" listen_port="70000")", ""),
       {": error: the listen_port attribute of <site> is \"70000\", not a whole number from 0 to 65535"}},
      {"no listening port",
       document(R"(name="t" ip="127.0.0.1" port="8080")", ""),
       {": error: <site listen_port=\"0\">: the configuration gives no listening port (the listen_port attribute "
        "of <site>)"}},
      {"drain that does not fit",
       document(std::string(kSite) + R"( drain_seconds="-1")", ""),
       {": error: the drain_seconds attribute of <site> is \"-1\", not a whole number from 0 to 3600"}},
      {"not well-formed", "<?xml version=\"1.0\"?>\n<site name=\"t\"\n",
       {":3: error: Couldn't find end of Start Tag site line 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(dir.write("config.xml", c.config));
    const CommandResult r = run_command({kProgram, "--base-dir", dir.path(), "--check"}, 20s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string path = dir.file("config.xml");
    std::string expected;
    for (const std::string& line : c.lines) expected += path + line + "\n";
    EXPECT_EQ(r.err, expected + "bastivod: the configuration test of " + path + " failed\n");
  }
}

// A backend given by name is resolved as a start resolves it, and one that
// does not resolve fails the test; a redirect to HTTPS needs a host to name.
TEST(Check, ABackendNameMustResolveAndARedirectNeedsAHost) {
  TempDir dir;
  ASSERT_TRUE(dir.write("config.xml", document(R"(name="t" ip="localhost" port="8080" listen_port="18000")", "")));
  CommandResult r = run_command({kProgram, "--base-dir", dir.path(), "--check"}, 20s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "configuration ok\n");

  // .invalid never resolves (RFC 6761); the resolver's own words follow.
  ASSERT_TRUE(dir.write("config.xml", document(R"(name="t" ip="backend.invalid" port="8080" listen_port="18000")", "")));
  r = run_command({kProgram, "--base-dir", dir.path(), "--check"}, 20s);
  EXPECT_EQ(r.status, 1);
  const std::string prefix =
      dir.file("config.xml") + ": error: <site ip=\"backend.invalid\">: the backend host backend.invalid does not resolve: ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_NE(r.err.find("bastivod: the configuration test of " + dir.file("config.xml") + " failed\n"),
            std::string::npos);

  ASSERT_TRUE(dir.write("config.xml", document(R"(name="t" url="" ip="127.0.0.1" port="8080" listen_port="80" )"
                                               R"(ssl="enable" https_redirect="1")",
                                               "")));
  r = run_command({kProgram, "--base-dir", dir.path(), "--check"}, 20s);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir.file("config.xml") + ": error: <site url=\"\">: https_redirect=\"1\" needs the site's "
                                                "host name in the url attribute of <site> to redirect to\n"),
            std::string::npos)
      << r.err;
}

// A value that works but is unusual is named and passes; with TLS on, a
// certificate that is not there fails the test as it would fail the start.
TEST(Check, UnusualValuesPassAndAMissingCertificateFails) {
  TempDir dir;
  ASSERT_TRUE(dir.write("config.xml", document(R"(name="t" ip="127.0.0.1" port="8080" listen_port="18000" ttl="2")",
                                               "")));
  CommandResult r = run_command({kProgram, "--base-dir", dir.path(), "-t"}, 20s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "configuration ok\n");
  EXPECT_EQ(r.err, dir.file("config.xml") +
                       ":2: warning: <site ttl=\"2\">: ttl=\"2\" lies outside 5 to 3600 seconds, the idle times the "
                       "console offers\n");

  ASSERT_TRUE(dir.write("config.xml",
                        document(std::string(kSite) + R"( ssl="enable")",
                                 " <ssl>\n  <file type=\"server certificate\" name=\"server.crt\"/>\n"
                                 "  <file type=\"server key\" name=\"server.key\"/>\n </ssl>\n")));
  r = run_command({kProgram, "--base-dir", dir.path(), "--check"}, 20s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir.file("config.xml") + ": error: <ssl>: the certificate " + dir.file("ssl/server.crt") +
                       " cannot be read: No such file or directory\nbastivod: the configuration test of " +
                       dir.file("config.xml") + " failed\n");
}

// The shipped configuration passes, and a test opens nothing: no log
// directory or file is made, no profile is written, and what an
// interrupted save left stays for the next start to sweep.
TEST(Check, TheShippedConfigurationPassesAndNothingIsOpened) {
  TempDir dir;
  const std::string shipped = read_file(BASTIVO_SOURCE_DIR "/data/config.xml").value_or("");
  ASSERT_FALSE(shipped.empty());
  ASSERT_TRUE(dir.write("config.xml", shipped));
  ASSERT_TRUE(dir.write(".config.xml.saving-Zz99Yy", "<?xml version=\"1.0\"?>\n<site"));
  for (const char* option : {"--check", "-t"}) {
    const CommandResult r = run_command({kProgram, "--base-dir", dir.path(), option}, 20s);
    EXPECT_EQ(r.status, 0) << option << r.err;
    EXPECT_EQ(r.out, "configuration ok\n");
    EXPECT_EQ(r.err, "");
  }
  std::vector<std::string> names = list_dir(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".config.xml.saving-Zz99Yy", "config.xml"}));

  TempDir empty;
  const CommandResult r = run_command({kProgram, "--base-dir", empty.path(), "--check"}, 20s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, empty.file("config.xml") + ": error: it does not exist\nbastivod: the configuration test of " +
                       empty.file("config.xml") + " failed\n");
  EXPECT_EQ(run_command({kProgram, "--check", "--replay", BASTIVO_SOURCE_DIR "/data/config.xml"}, 20s).status, 2);
}

// A rule changed while a slow download runs: the download completes byte
// for byte on its connection, and the next request meets the new rule.
TEST(Reload, ANewRuleMeetsTheNextRequestWhileADownloadGoesOn) {
  TrickleOrigin backend(kBody, 20);
  FirewallOptions options;
  options.backend_port = backend.port();
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  RawClient download(firewall.port());
  begin_download(download, backend);
  if (HasFatalFailure()) return;
  EXPECT_EQ(status_of(firewall.port(), "/banned"), 200);

  options.listen_port = firewall.port();
  options.static_filters = basic_filter("banned");
  reload(firewall, firewall_config_xml(options));
  ASSERT_TRUE(firewall.wait_for_stderr("reload: " + firewall.dir().file("config.xml") +
                                       " is in force, listening on port " + std::to_string(firewall.port()) + "\n"))
      << firewall.stderr_text();
  EXPECT_EQ(status_of(firewall.port(), "/banned"), 403);
  EXPECT_TRUE(firewall.wait_for_attack_log("\"GET /banned HTTP/1.1 \" 403 BASIC:banned\n"));
  EXPECT_EQ(status_of(firewall.port(), "/allowed"), 200);

  backend.release();
  EXPECT_EQ(download.read_exact(20), kBody.substr(20));
  EXPECT_EQ(firewall.stop(SIGTERM), 0);
  EXPECT_NE(firewall.access_log().find("\"GET /slow HTTP/1.1 \" 200\n"), std::string::npos);
}

// What a reload cannot use leaves the configuration in force, and the
// journal says why: a file that does not parse, a port someone else holds,
// TLS without its certificate, no listening port.
TEST(Reload, WhatAStartWouldRefuseLeavesTheRulesInForceAndSaysWhy) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.static_filters = basic_filter("banned");
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  ASSERT_EQ(status_of(firewall.port(), "/banned"), 403);

  // Held by this test: the reload must not take it.
  uint16_t held = 0;
  const int holder = listen_on_free_port(INADDR_LOOPBACK, held);
  ASSERT_GE(holder, 0);

  FirewallOptions allowing = options;
  allowing.listen_port = firewall.port();
  allowing.static_filters.clear();
  FirewallOptions elsewhere = allowing;
  elsewhere.listen_port = held;
  FirewallOptions tls = allowing;
  tls.ssl = true;
  const std::string no_port =
      std::regex_replace(firewall_config_xml(allowing), std::regex(" listen_port=\"[0-9]+\""), "");

  const std::string path = firewall.dir().file("config.xml");
  struct Case {
    const char* name;
    std::string config;
    std::string said;  // after "reload: <path>: "
  };
  const Case cases[] = {
      {"not well-formed", "<?xml version=\"1.0\"?>\n<site name=\"t\"\n", "it cannot be used: line 3: "},
      {"port held by another", firewall_config_xml(elsewhere),
       "cannot listen on port " + std::to_string(held) + ": bind(" + std::to_string(held) +
           "): Address already in use; the configuration in force is kept\n"},
      {"TLS without its certificate", firewall_config_xml(tls),
       "the certificate " + firewall.dir().file("ssl/server.crt") +
           " cannot be read: No such file or directory; the configuration in force is kept\n"},
      {"no listening port", no_port,
       "the configuration gives no listening port (the listen_port attribute of <site>); the configuration in "
       "force is kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = firewall.stderr_text().size();
    reload(firewall, c.config);
    ASSERT_TRUE(firewall.wait_for_stderr("reload: " + path + ": " + c.said)) << firewall.stderr_text();
    if (std::string(c.name) == "not well-formed") {
      EXPECT_TRUE(firewall.wait_for_stderr("; the configuration in force is kept\n"));
    }
    EXPECT_EQ(firewall.stderr_text().find(" is in force", before), std::string::npos) << firewall.stderr_text();
    EXPECT_EQ(status_of(firewall.port(), "/banned"), 403);
  }
  ::close(holder);
  // The same file, mended, is taken in.
  reload(firewall, firewall_config_xml(allowing));
  ASSERT_TRUE(firewall.wait_for_stderr("reload: " + path + " is in force"));
  EXPECT_EQ(status_of(firewall.port(), "/banned"), 200);
  EXPECT_EQ(firewall.stop(SIGTERM), 0);
}

// A changed port is listened on before the old one is closed: once the old
// port refuses, the new one accepts. Connections open on the old port go
// on being served.
TEST(Reload, AChangedPortTakesOverWithoutAMomentOfRefusal) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  const uint16_t old_port = firewall.port();
  RawClient kept(old_port);
  ASSERT_TRUE(kept.send_all("GET /first HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_EQ(kept.read_response().status, 200);

  options.listen_port = free_port();
  reload(firewall, firewall_config_xml(options));
  bool switched = false;
  const auto deadline = Clock::now() + 10s;
  while (!switched && Clock::now() < deadline) {
    RawClient probe;
    if (probe.try_connect(old_port, 1s) == 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    RawClient fresh;
    ASSERT_EQ(fresh.try_connect(options.listen_port, 1s), 0) << "neither port accepted a connection";
    switched = true;
  }
  ASSERT_TRUE(switched) << firewall.stderr_text();
  EXPECT_TRUE(firewall.wait_for_stderr("is in force, listening on port " + std::to_string(options.listen_port)));
  EXPECT_EQ(status_of(options.listen_port, "/second"), 200);
  ASSERT_TRUE(kept.send_all("GET /third HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(kept.read_response().status, 200);
  EXPECT_EQ(firewall.stop(SIGTERM), 0);
}

// A client that DoS protection damps stays damped across a reload: the
// table of counts is the engine's, not the file's.
TEST(Reload, KeepsTheDosTable) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.dos = true;
  options.dos_max = 2;
  options.dos_damp = 120;
  options.dos_timeout = 120;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  int status = 200;
  for (int i = 0; i < 40 && status != 600; ++i) {
    status = status_of(firewall.port(), "/burst");
    if (status != 600 && i >= 10) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(status, 600);
  options.listen_port = firewall.port();
  reload(firewall, firewall_config_xml(options));
  ASSERT_TRUE(firewall.wait_for_stderr(" is in force")) << firewall.stderr_text();
  EXPECT_EQ(status_of(firewall.port(), "/after"), 600);
  EXPECT_TRUE(firewall.wait_for_attack_log("\"GET /after HTTP/1.1 \" 600 DOS_PROTECT:IP_UNDER_DAMP\n"));
  EXPECT_EQ(firewall.stop(SIGTERM), 0);
}

// What was learned before a reload is still there after it, and is
// written with what was learned since.
TEST(Reload, KeepsTheLearnedProfile) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.trust_ip = "127.0.0.1";
  options.static_learning = true;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  EXPECT_EQ(status_of(firewall.port(), "/learned-before.html"), 200);
  options.listen_port = firewall.port();
  reload(firewall, firewall_config_xml(options));
  ASSERT_TRUE(firewall.wait_for_stderr(" is in force")) << firewall.stderr_text();
  EXPECT_EQ(status_of(firewall.port(), "/learned-after.html"), 200);
  EXPECT_EQ(firewall.stop(SIGTERM), 0);
  const std::string profile = read_file(firewall.dir().file("profile.xml")).value_or("");
  EXPECT_NE(profile.find("uri=\"/learned-before.html\""), std::string::npos) << profile;
  EXPECT_NE(profile.find("uri=\"/learned-after.html\""), std::string::npos) << profile;
}

// SIGTERM: no new connections, the idle kept-alive one closed at once, the
// download in flight finished byte for byte, then a clean exit.
TEST(Stop, SigtermLetsADownloadInFlightFinish) {
  TrickleOrigin backend(kBody, 20);
  FirewallOptions options;
  options.backend_port = backend.port();
  options.system_log = true;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  RawClient idle(firewall.port());
  ASSERT_TRUE(idle.send_all("GET /idle HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_EQ(idle.read_response().status, 200);
  RawClient download(firewall.port());
  begin_download(download, backend);
  if (HasFatalFailure()) return;

  ASSERT_EQ(::kill(firewall.pid(), SIGTERM), 0);
  EXPECT_TRUE(idle.is_closed_by_peer(2s));
  EXPECT_TRUE(firewall.wait_for_stderr("stop: no new connections; 1 with a request in flight may take up to 5 s "
                                       "to finish\n"))
      << firewall.stderr_text();
  RawClient late;
  EXPECT_NE(late.try_connect(firewall.port(), 1s), 0) << "a connection was accepted during the stop";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(firewall.running());

  backend.release();
  EXPECT_EQ(download.read_exact(20), kBody.substr(20));
  EXPECT_TRUE(download.is_closed_by_peer(3s));
  ASSERT_TRUE(wait_until_ended(firewall, 5s));
  EXPECT_EQ(firewall.stop(), 0);
  EXPECT_EQ(firewall.stderr_text().find("still busy"), std::string::npos) << firewall.stderr_text();
  const std::string log = read_file(firewall.dir().file("logfiles/operation.log")).value_or("");
  EXPECT_NE(log.find("[ StopService ]"), std::string::npos) << log;
}

// A transfer that outlasts drain_seconds is cut when they run out, and the
// stop says so; the exit is still clean.
TEST(Stop, ATransferBeyondDrainSecondsIsClosed) {
  TrickleOrigin backend(kBody, 20);
  FirewallOptions options;
  options.backend_port = backend.port();
  options.drain_seconds = 1;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  RawClient download(firewall.port());
  begin_download(download, backend);
  if (HasFatalFailure()) return;
  const auto begin = Clock::now();
  ASSERT_EQ(::kill(firewall.pid(), SIGTERM), 0);
  EXPECT_TRUE(download.is_closed_by_peer(5s));
  ASSERT_TRUE(wait_until_ended(firewall, 5s));
  EXPECT_GE(Clock::now() - begin, 900ms);
  EXPECT_EQ(firewall.stop(), 0);
  EXPECT_NE(firewall.stderr_text().find("stop: 1 connection was still busy when drain_seconds ran out, closed\n"),
            std::string::npos)
      << firewall.stderr_text();
}

// The banner says the firewall runs; after a failed bind it does not, and
// nothing says it does.
TEST(Start, NoBannerAfterAFailedBind) {
  FirewallOptions options;
  options.backend_port = 8080;
  const int holder = listen_on_free_port(INADDR_ANY, options.listen_port);
  ASSERT_GE(holder, 0);
  TempDir dir;
  ASSERT_TRUE(dir.write("config.xml", firewall_config_xml(options)));
  const CommandResult r = run_command({kProgram, "--base-dir", dir.path()}, 20s);
  ::close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("started on port"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("running"), std::string::npos) << r.out;
  const std::string port = std::to_string(options.listen_port);
  EXPECT_NE(r.err.find(" Listen: af 2 bind(" + port + "): Address already in use\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bastivod: cannot listen on port " + port), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bastivo::test
