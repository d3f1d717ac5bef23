// The headless service as an administrator runs it: stopping under
// systemd's signal, refusing configurations it cannot use, and learning the
// site profile from the trusted address across restarts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> operation_names(const std::string& log) {
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = log.find("] [ System ] [ ", at)) != std::string::npos) {
    at += 15;
    names.push_back(log.substr(at, log.find(" ]", at) - at));
  }
  return names;
}

TEST(Service, StopsWithinTwoSecondsOfSigtermWithItsLogsWritten) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.system_log = true;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  // The start is seen as soon as the port answers; the banner follows once
  // the service has seen the engine listen, and a stop that comes before it
  // rightly prints none.
  const std::string banner = "point a browser at http://127.0.0.1:" + std::to_string(firewall.port());
  ASSERT_TRUE(firewall.wait_for_stdout(banner)) << firewall.stdout_text();
  RawClient client(firewall.port());
  ASSERT_TRUE(client.send_all("GET /before-stop HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(firewall.stop(SIGTERM, 5s), 0);
  EXPECT_LE(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_NE(firewall.access_log().find("\"GET /before-stop HTTP/1.1 \" 200\n"), std::string::npos);
  const std::string log = read_file(firewall.base_dir() + "/logfiles/operation.log").value_or("");
  EXPECT_EQ(operation_names(log), (std::vector<std::string>{"Initial", "StartService", "StopService", "Quit"}));
  // Still there once the service has ended: the banner is flushed when written.
  EXPECT_NE(firewall.stdout_text().find(banner), std::string::npos);
}

TEST(Service, RefusesConfigurationsItCannotUse) {
  struct Case {
    const char* config;  // nullptr: no config.xml at all
    const char* said;
  };
  const Case cases[] = {
      {nullptr, "cannot read the configuration"},
      {"<site name=\"x\"", "cannot be used: line"},
      {"<?xml version=\"1.0\"?>\n<config/>\n", "its root element is <config>, not <site>"},
      {"<?xml version=\"1.0\"?>\n<site name=\"x\" ip=\"127.0.0.1\" port=\"80\"/>\n", "gives no listening port"},
  };
  const std::string program = BASTIVO_BINARY_DIR "/service/bastivod";
  for (const Case& c : cases) {
    TempDir dir;
    if (c.config != nullptr) dir.write("config.xml", c.config);
    CommandResult r = run_command({program, "--base-dir", dir.path()}, 10s);
    EXPECT_EQ(r.status, 1) << c.said;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  CommandResult help = run_command({program, "--help"}, 10s);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--base-dir DIR"), std::string::npos);
  EXPECT_EQ(run_command({program, "--no-such-option"}, 10s).status, 2);
  // The product's version, from the build's one place for it.
  CommandResult version = run_command({program, "--version"}, 10s);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("bastivod ") + kProductVersion + "\n");
}

// Numbers that would be read as something else than they say stop the
// service before it listens anywhere, naming what is wrong; a size for
// --log-rotation that overflows is a wrong command line.
TEST(Service, RefusesNumbersThatDoNotFitTheirField) {
  struct Case {
    const char* find;     // replaced in the generated config.xml
    const char* replace;
    const char* said;
  };
  const Case cases[] = {
      {"listen_port=\"", "listen_port=\"70000", "the listen_port attribute of <site> is \"70000"},
      {"port=\"", "port=\"-", "the port attribute of <site> is \"-"},
      {"ttl=\"5\"", "ttl=\"-5\"", "the ttl attribute of <site> is \"-5\", not a whole number from 1 to 86400"},
      {"ttl=\"5\"", "ttl=\"99999999999\"", "the ttl attribute of <site> is \"99999999999\""},
      {"max=\"0\"", "max=\"-1\"", "the max attribute of <ip> in <dos-protect> is \"-1\""},
  };
  const std::string program = BASTIVO_BINARY_DIR "/service/bastivod";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replace);
    FirewallOptions options;
    options.backend_port = 8080;
    options.listen_port = 18500;
    std::string config = firewall_config_xml(options);
    const size_t at = config.find(c.find);
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, std::strlen(c.find), c.replace);
    TempDir dir;
    dir.write("config.xml", config);
    CommandResult r = run_command({program, "--base-dir", dir.path()}, 10s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("config.xml cannot be used: " + std::string(c.said)), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("started on port"), std::string::npos) << r.out;
  }
  for (const char* size : {"18014398509481985K", "17592186044417M", "4294967296"}) {
    TempDir dir;
    CommandResult r = run_command({program, "--base-dir", dir.path(), "--log-rotation", size}, 10s);
    EXPECT_EQ(r.status, 2) << size;
    EXPECT_NE(r.err.find("--log-rotation takes"), std::string::npos) << r.err;
  }
}

// A rule whose keyword does not compile is reported at start with the
// compiler's words; the firewall starts, the rule refuses nothing, the
// others still apply, and nothing of it is lost from config.xml.
TEST(Service, KeepsARuleThatDoesNotCompileAndSaysWhy) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.ttl = 2;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"basic\">\n"
                           "   <rule name=\"broken\" keyword=\"(union\" status=\"valid\" description=\"d\" group=\"2\"/>\n"
                           "   <rule name=\"quote\" keyword=\"'\" status=\"valid\" group=\"2\"/>\n"
                           "  </filter>\n";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  const std::string err = firewall.stderr_text();
  EXPECT_NE(err.find("config.xml: the basic rule \"broken\" is kept but never matches: its keyword does not "
                     "compile: missing closing parenthesis at offset 6\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("config.xml: ttl=\"2\" lies outside 5 to 3600 seconds"), std::string::npos) << err;
  auto status = [&](const std::string& target) {
    RawClient client(firewall.port());
    EXPECT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    return client.read_response().status;
  };
  EXPECT_EQ(status("/(union"), 200);
  EXPECT_EQ(status("/o'brien"), 403);
  EXPECT_EQ(firewall.stop(), 0);
}

// A base directory so long that the paths below it would be cut is refused
// with a message saying how long it may be; one of that length is used.
TEST(Service, RefusesABaseDirectoryTooLongForItsPaths) {
  constexpr size_t kLongest = 259 - std::char_traits<char>::length("/logfiles/access/ac261217_090503.log");
  TempDir top;
  // A path of exactly `length` bytes below top, in components of at most
  // 200 bytes.
  auto directory = [&](size_t length) {
    std::string path = top.path();
    while (path.size() < length) {
      const size_t room = length - path.size() - 1;
      path += "/" + std::string(std::min<size_t>(room, 200), 'd');
    }
    EXPECT_TRUE(make_dirs(path));
    EXPECT_TRUE(write_file(path + "/config.xml", "<?xml version=\"1.0\"?>\n<site name=\"x\" ip=\"127.0.0.1\" port=\"80\"/>\n"));
    return path;
  };
  const std::string program = BASTIVO_BINARY_DIR "/service/bastivod";
  const std::string too_long = directory(kLongest + 1);
  CommandResult r = run_command({program, "--base-dir", too_long}, 10s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bastivod: the base directory " + too_long + " is " + std::to_string(kLongest + 1) +
                       " bytes long; the paths below it must fit in 259 bytes, so it may be at most " +
                       std::to_string(kLongest) + " bytes long\n");
  // At the limit the directory is used: the configuration's own fault is
  // what stops this one.
  r = run_command({program, "--base-dir", directory(kLongest)}, 10s);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("gives no listening port"), std::string::npos) << r.err;
}

// Faults the machine does not give on its own, injected into the real
// program by a preloaded library.
std::vector<std::string> fault_env(const char* fault) {
  return {"LD_PRELOAD=" BASTIVO_SOCKET_FAULTS, std::string(fault) + "=1", "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// Without a readiness set the engine cannot serve: it says why and the
// program ends with status 1 at once, instead of a loop that spins.
TEST(Service, EngineWithoutAReadinessSetStopsAndSaysWhy) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_port = free_port();
  TempDir dir;
  ASSERT_TRUE(dir.write("config.xml", firewall_config_xml(options)));
  ASSERT_TRUE(dir.make_dir("logfiles/access"));
  ASSERT_TRUE(dir.make_dir("logfiles/attack"));
  const auto begin = std::chrono::steady_clock::now();
  const CommandResult r = run_command({BASTIVO_BINARY_DIR "/service/bastivod", "--base-dir", dir.path()}, 20s, {},
                                      fault_env("BASTIVO_TEST_EPOLL_CREATE_FAILS"));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);
  EXPECT_NE(r.err.find(" epoll_create1: Too many open files; the engine cannot watch its sockets and stops\n"),
            std::string::npos)
      << r.err;
}

// An engine thread that does not end when asked: the program waits for it
// a bounded time, says so, and ends with status 1 rather than hanging or
// freeing what the thread still uses.
TEST(Service, StuckEngineThreadEndsTheProcessAfterABoundedWait) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.env = fault_env("BASTIVO_TEST_EPOLL_WAIT_HANGS");
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  RawClient client(firewall.port());  // accepted; the loop's next wait never returns
  std::this_thread::sleep_for(500ms);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(firewall.stop(SIGTERM, 20s), 1) << firewall.stderr_text();
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 10s);
  EXPECT_NE(firewall.stderr_text().find("engine_quit: the engine thread has not ended within 5 s; ending the process "
                                        "without freeing what it uses\n"),
            std::string::npos)
      << firewall.stderr_text();
}

// A firewall in front of origin that learns from this host's requests.
FirewallOptions learning_options(const Origin& origin) {
  FirewallOptions options;
  options.backend_port = origin.port();
  options.trust_ip = "127.0.0.1";
  options.static_learning = true;
  return options;
}

// A group for the file that is not the process's own: any group when it is
// root, otherwise a supplementary group of the process. -1 when there is
// none.
gid_t other_group() {
  if (geteuid() == 0) return 65534;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (gid_t g : groups) {
    if (g != getegid()) return g;
  }
  return static_cast<gid_t>(-1);
}

// The profile the service learns into is a symbolic link to a file that an
// administrator gave a group and a mode: each save replaces the file the
// link names, keeps the link, and keeps the group, the mode and (where the
// process may set it) the owner.
TEST(Service, ProfileSaveWritesThroughALinkAndKeepsOwnerGroupAndMode) {
  Origin origin;
  const FirewallOptions options = learning_options(origin);
  Firewall firewall(options);
  ASSERT_TRUE(firewall.dir().make_dir("shared"));
  const std::string link = firewall.dir().file(options.profile_file);
  const std::string target = firewall.dir().file("shared/site-profile.xml");
  ASSERT_EQ(symlink("shared/site-profile.xml", link.c_str()), 0);
  auto learn = [&](const std::string& target_path) {
    ASSERT_TRUE(firewall.start());
    RawClient client(firewall.port());
    ASSERT_TRUE(client.send_all("GET " + target_path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
    ASSERT_EQ(firewall.stop(), 0);
  };
  // A link whose file does not exist yet: the file is made where it points.
  learn("/first.html");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(read_file(target).value_or("").find("uri=\"/first.html\""), std::string::npos);

  const gid_t group = other_group();
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  if (group != static_cast<gid_t>(-1)) {
    ASSERT_EQ(chown(target.c_str(), root ? 65534 : static_cast<uid_t>(-1), group), 0);
  }
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  const struct stat before = st;
  learn("/second.html");
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a plain file";
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before.st_ino) << "the file was rewritten in place, not replaced";
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, before.st_gid);
  EXPECT_EQ(st.st_uid, before.st_uid);
  const std::string learned = read_file(target).value_or("");
  EXPECT_NE(learned.find("uri=\"/second.html\""), std::string::npos) << learned;
  EXPECT_NE(learned.find("uri=\"/first.html\""), std::string::npos) << learned;
  if (group == static_cast<gid_t>(-1)) std::printf("this user has no second group: the group was not varied\n");
}

// The trusted address browses the site with learning on: its requests pass
// every rule, and what it asked for is written to the profile, which the
// next start reads back.
TEST(Service, LearnsTheSiteProfileFromTheTrustedAddress) {
  Origin origin;
  FirewallOptions options = learning_options(origin);
  options.dynamic_learning = true;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"basic\">\n"
                           "   <rule name=\"quote\" keyword=\"'\" status=\"valid\" group=\"2\"/>\n"
                           "  </filter>\n";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  auto get = [&](const std::string& target) {
    RawClient client(firewall.port());
    ASSERT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 200) << target;
  };
  get("/a.htm");
  // Written by the profile writer while the engine runs, within about a second.
  const std::string written_path = firewall.base_dir() + "/profile.xml";
  bool written = false;
  for (int i = 0; i < 40 && !written; ++i) {
    written = read_file(written_path).value_or("").find("uri=\"/a.htm\"") != std::string::npos;
    if (!written) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(written);
  get("/find?q=abc&n=5");
  get("/find?q=xyz");       // same method and path: nothing new
  get("/o'brien.html");     // the trusted address passes rules that would refuse it
  ASSERT_EQ(firewall.stop(), 0);

  const std::string profile_path = firewall.base_dir() + "/profile.xml";
  const std::string profile = read_file(profile_path).value_or("");
  EXPECT_EQ(profile,
            "<?xml version=\"1.0\"?>\n"
            "<site name=\"Bastivo test site\" url=\"localhost\">\n"
            " <profile type=\"static\">\n"
            "  <request action=\"deny\" method=\"GET\" uri=\"/a.htm\"/>\n"
            "  <request action=\"deny\" method=\"GET\" uri=\"/o'brien.html\"/>\n"
            " </profile>\n"
            " <profile type=\"dynamic\">\n"
            "  <request method=\"GET\" uri=\"/find?q=abc&amp;n=5\">\n"
            "   <parameter name=\"q\" value=\"abc\">\n"
            "    <test type=\"regex\" pattern=\"^[a-zA-Z]+$\"/>\n"
            "   </parameter>\n"
            "   <parameter name=\"n\" value=\"5\">\n"
            "    <test type=\"regex\" pattern=\"^[0-9]+$\"/>\n"
            "   </parameter>\n"
            "  </request>\n"
            " </profile>\n"
            "</site>\n");

  // The next start reads it back (the loader reports every entry it reads)
  // and learning goes on from there without repeating what it knows.
  ASSERT_TRUE(firewall.start());
  const std::string started = firewall.stdout_text();
  EXPECT_NE(started.find(" action = deny method: GET, uri: /a.htm"), std::string::npos) << started;
  EXPECT_NE(started.find("  method: GET, uri: /find?q=abc&n=5"), std::string::npos) << started;
  EXPECT_NE(started.find("    parameter: n, uri: 5"), std::string::npos) << started;
  get("/a.htm");
  get("/find?q=other");
  get("/new.html");
  ASSERT_EQ(firewall.stop(), 0);
  const std::string grown = read_file(profile_path).value_or("");
  EXPECT_NE(grown.find("uri=\"/new.html\""), std::string::npos) << grown;
  EXPECT_EQ(grown.find("q=other"), std::string::npos) << grown;
  EXPECT_EQ(grown.size(), profile.size() + std::string("  <request action=\"deny\" method=\"GET\" uri=\"/new.html\"/>\n").size());
}

}  // namespace
}  // namespace bastivo::test
