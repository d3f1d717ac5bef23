// The service's start and what it says, as an administrator meets them:
// configuration mistakes named instead of resolved silently, a long load
// that a signal stops, what killed saves left behind, a full log disk, a
// backend that is down, and the times on diagnostic lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

// The 1-based line of text on which needle first stands, 0 when it does not.
int line_of(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  if (at == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

int status_of(uint16_t port, const std::string& target) {
  RawClient client(port);
  EXPECT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
  return client.read_response().status;
}

// A second <trust> used to win without a word (that address then skips
// every rule), as do a second <dos-protect> and a rule name given twice.
// They are still resolved that way, so that stored files keep starting; the
// start now names each with its line and what is in force.
TEST(Start, RepeatedElementsAndRuleNamesAreNamedAndResolvedAsBefore) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.static_filters = default_method_filter() +
                           "  <filter type=\"basic\">\n"
                           "   <rule name=\"probe\" keyword=\"attack\" status=\"valid\" group=\"1\"/>\n"
                           "   <rule name=\"probe\" keyword=\"other\" status=\"valid\" group=\"1\"/>\n"
                           "  </filter>\n";
  options.extra_elements =
      " <policy type=\"dynamic\">\n  <trust ip=\"127.0.0.1\"/>\n </policy>\n"
      " <dos-protect enable=\"0\">\n  <ip max=\"0\" damp=\"0\" timeout=\"0\"/>\n </dos-protect>\n";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  const std::string config = firewall.config_text();
  const int first_rule = line_of(config, "keyword=\"attack\"");
  const int second_rule = line_of(config, "keyword=\"other\"");
  const int first_trust = line_of(config, "<trust ip=\"0.0.0.0\"");
  const int second_trust = line_of(config, "<trust ip=\"127.0.0.1\"");
  const int first_dos = line_of(config, "<dos-protect");
  const int second_dos = line_of(config.substr(config.find("<trust ip=\"127.0.0.1\"")), "<dos-protect") + second_trust - 1;
  ASSERT_TRUE(first_rule > 0 && first_trust > 0 && second_dos > second_trust) << config;
  const std::string err = firewall.stderr_text();
  for (const std::string& said : {
           "config.xml: line " + std::to_string(second_rule) + ": <rule name=\"probe\"> in <filter type=\"basic\"> has "
               "the name of the rule on line " + std::to_string(first_rule) + ", which is in force; this one is skipped\n",
           "config.xml: line " + std::to_string(second_dos) + ": <dos-protect> is given again (first on line " +
               std::to_string(first_dos) + "); each is read in turn: DoS protection is on when any of them has "
               "enable=\"1\", and a later max, damp or timeout other than 0 replaces an earlier one\n",
           "config.xml: line " + std::to_string(second_trust) + ": <trust> is given again (first on line " +
               std::to_string(first_trust) + "); the one on line " + std::to_string(second_trust) +
               " is in force: ip=\"127.0.0.1\"\n"}) {
    EXPECT_EQ(count(err, said), 1u) << said << "\nin:\n" << err;
  }
  // As before: the later trust is in force, so this client skips the rule.
  EXPECT_EQ(status_of(firewall.port(), "/attack"), 200);
  EXPECT_EQ(firewall.stop(), 0);
}

// 150,000 rules (a file of about 12 MB) took minutes to load and ignored
// SIGINT and SIGTERM all the while. The load is now linear, and a stop asked
// for during the start ends it at once, saying so, with status 1.
// The log writers make no directories; the service does, and one it cannot
// make is named once, with the reason, while the engine still runs.
TEST(Start, ALogDirectoryThatCannotBeMadeIsNamedAndTheServiceRuns) {
  Origin origin;
  TempDir dir("start-logdir");
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_port = free_port();
  ASSERT_TRUE(dir.write("config.xml", firewall_config_xml(options)));
  ASSERT_TRUE(dir.write("logfiles", "a file where the log directory belongs"));
  ChildProcess service;
  ASSERT_EQ(service.start({std::string(BASTIVO_BINARY_DIR) + "/service/bastivod", "--base-dir", dir.path()},
                          dir.file("out.txt"), dir.file("err.txt")),
            0);
  ASSERT_TRUE(wait_for_port(options.listen_port, 10s));
  EXPECT_EQ(status_of(options.listen_port, "/"), 200);
  EXPECT_EQ(service.stop(), 0);
  // The banner is the design's fixed text, whatever the product's version.
  EXPECT_NE(read_file(dir.file("out.txt"))
                .value_or("")
                .find("morvin version 0.90 (with SSL) started on port " + std::to_string(options.listen_port) + "\n"),
            std::string::npos);
  char base[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), base), nullptr);
  const std::string err = read_file(dir.file("err.txt")).value_or("");
  EXPECT_EQ(count(err, "cannot create the log directory"), 1u) << err;
  EXPECT_NE(err.find("bastivod: cannot create the log directory " + std::string(base) +
                     "/logfiles: Not a directory; those log lines will be lost\n"),
            std::string::npos)
      << err;
}

TEST(Start, ASignalDuringALongLoadEndsTheStartAtOnce) {
  FirewallOptions options;
  options.backend_port = 8080;
  options.listen_port = free_port();
  std::string rules = default_method_filter() + "  <filter type=\"basic\">\n";
  for (int i = 0; i < 150000; ++i) {
    rules += "   <rule name=\"r" + std::to_string(i) + "\" keyword=\"\\bword" + std::to_string(i) +
             "\\s*=\" status=\"valid\" group=\"1\"/>\n";
  }
  options.static_filters = rules + "  </filter>\n";
  TempDir dir;
  ASSERT_TRUE(dir.write("config.xml", firewall_config_xml(options)));
  for (int signal_number : {SIGINT, SIGTERM}) {
    const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    ChildProcess process;
    ASSERT_EQ(process.start({BASTIVO_BINARY_DIR "/service/bastivod", "--base-dir", dir.path()}, dir.file("out.txt"),
                            dir.file("err.txt")),
              0);
    std::this_thread::sleep_for(400ms);
    // Ten seconds is far beyond a prompt stop and far below the old load:
    // a program still loading then is killed, and the status says so.
    EXPECT_EQ(process.stop(signal_number, 10s), 1);
    const std::string err = read_file(dir.file("err.txt")).value_or("");
    EXPECT_NE(err.find(std::string("bastivod: stopped by ") + name + " while "), std::string::npos) << err;
    EXPECT_NE(err.find("; the engine was not started\n"), std::string::npos) << err;
    EXPECT_EQ(read_file(dir.file("out.txt")).value_or("").find("running"), std::string::npos);
  }
}

std::vector<std::string> marked(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : list_dir(dir)) {
    if (name.rfind(".config.xml.saving-", 0) == 0) out.push_back(name);
  }
  return out;
}

// kill -9 during saves used to leave config.xml.XXXXXX files that nothing
// ever removed. A save's temporary file now carries the saves' own mark;
// the next start removes only files of that mark, and names files of the
// old shape without touching them: an administrator's config.xml.backup
// has it.
TEST(Start, RemovesWhatKilledSavesLeftAndNamesOlderLookalikes) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  // A document large enough that a kill often lands inside a save.
  std::string rules = default_method_filter() + "  <filter type=\"basic\">\n";
  for (int i = 0; i < 2000; ++i) {
    rules += "   <rule name=\"r" + std::to_string(i) + "\" keyword=\"w" + std::to_string(i) +
             "\" status=\"valid\" description=\"a rule with a description of some length\" group=\"1\"/>\n";
  }
  options.static_filters = rules + "  </filter>\n";
  Firewall firewall(options);
  const TempDir& dir = firewall.dir();
  ASSERT_TRUE(dir.write("config.xml", firewall_config_xml(firewall.options())));

  std::mt19937 random(20);
  size_t left = 0;
  for (int kill = 0; kill < 30; ++kill) {
    // A fresh file: the word of the saver before must not be taken for
    // this one's.
    ::unlink(dir.file("saver.txt").c_str());
    ChildProcess saver;
    ASSERT_EQ(saver.start({BASTIVO_SAVE_LOOP, dir.path()}, dir.file("saver.txt")), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_file(dir.file("saver.txt")).value_or("").find("saving") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    EXPECT_EQ(saver.stop(SIGKILL), 128 + SIGKILL);
    left = marked(dir.path()).size();
  }
  std::printf("30 kills during saves left %zu marked temporary files\n", left);
  // One that is certainly there, and what is not the saves' own.
  ASSERT_TRUE(dir.write(".config.xml.saving-Zz99Yy", "<?xml version=\"1.0\"?>\n<site"));
  ASSERT_TRUE(dir.write("config.xml.backup", "the administrator's copy"));
  ASSERT_TRUE(dir.write("config.xml.Ab12Cd", "left by an older version"));
  ASSERT_TRUE(dir.write(".config.xml.saving-notes", "not of the mark's shape"));
  const std::vector<std::string> to_remove = marked(dir.path());

  ASSERT_TRUE(firewall.start());
  EXPECT_EQ(marked(dir.path()), std::vector<std::string>{".config.xml.saving-notes"});
  EXPECT_EQ(dir.read("config.xml.backup"), "the administrator's copy");
  EXPECT_EQ(dir.read("config.xml.Ab12Cd"), "left by an older version");
  const std::string err = firewall.stderr_text();
  std::string removed = dir.path() + ": removed what saves that were interrupted left behind:";
  for (const std::string& name : to_remove) {
    if (name != ".config.xml.saving-notes") removed += " " + name;
  }
  EXPECT_EQ(count(err, removed + "\n"), 1u) << removed << "\nin:\n" << err;
  EXPECT_EQ(count(err, dir.path() + ": kept config.xml.Ab12Cd, config.xml.backup: files of these names may be left "
                                    "from saves interrupted before this version; remove what is not yours\n"),
            1u)
      << err;
  // The file the saves replaced was whole at every kill.
  EXPECT_EQ(status_of(firewall.port(), "/plain"), 200);
  EXPECT_EQ(firewall.stop(), 0);
}

// A small tmpfs of the test's own on the access log's directory, filled to
// the last byte. Mounting needs root; the mount is taken away again after
// the firewall has stopped.
class FullLogDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    origin_ = std::make_unique<Origin>();
    FirewallOptions options;
    options.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(options);
    mount_point_ = firewall_->base_dir() + "/logfiles/access";
    ASSERT_TRUE(make_dirs(mount_point_));
    ASSERT_EQ(::mount("bastivo-test", mount_point_.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    mounted_ = true;
    FILE* f = std::fopen((mount_point_ + "/filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    while (std::fputc('f', f) != EOF) {
    }
    std::fclose(f);
  }
  void TearDown() override {
    if (firewall_) firewall_->stop();
    if (mounted_) {
      EXPECT_EQ(::umount(mount_point_.c_str()), 0) << std::strerror(errno);
    }
  }

  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const std::string& name : list_dir(mount_point_)) {
      if (name != "filler") out.push_back(name);
    }
    return out;
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
  std::string mount_point_;
  bool mounted_ = false;
};

// On a full log disk each second's first request used to leave an empty
// access log file. Requests are served, the fault is said once, no file is
// made until a line fits, and the return of room is said too.
TEST_F(FullLogDisk, NoFileIsMadeUntilALineFitsAndTheFaultIsSaidOnce) {
  ASSERT_TRUE(firewall_->start());
  for (int second = 0; second < 3; ++second) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(status_of(firewall_->port(), "/full"), 200);
    std::this_thread::sleep_for(1100ms);
  }
  EXPECT_EQ(logs(), std::vector<std::string>{});
  const std::string err = firewall_->stderr_text();
  EXPECT_EQ(count(err, " access log: cannot write " + mount_point_ + "/ac"), 1u) << err;
  EXPECT_EQ(count(err, ".log: No space left on device; requests are still served, their lines are lost until it can\n"),
            1u)
      << err;

  ASSERT_EQ(::unlink((mount_point_ + "/filler").c_str()), 0);
  EXPECT_EQ(status_of(firewall_->port(), "/room"), 200);
  ASSERT_TRUE(firewall_->wait_for_stderr(" again\n"));
  const std::vector<std::string> made = logs();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(count(firewall_->stderr_text(), " access log: writing " + mount_point_ + "/" + made[0] + " again\n"), 1u);
  const std::string line = read_file(mount_point_ + "/" + made[0]).value_or("");
  EXPECT_NE(line.find("\"GET /room HTTP/1.1 \" 200\n"), std::string::npos) << line;
  EXPECT_EQ(line.find("/full"), std::string::npos) << line;
}

// Every failed backend connect wrote a "Connect Error" line, so a client
// could write megabytes of journal while the backend was down. The first
// lines still say it in the same words; the rest are held back and counted,
// and the count comes out at the stop at the latest.
TEST(Diagnostics, ABackendThatIsDownIsSaidAFewTimesWithACountOfTheRest) {
  FirewallOptions options;
  options.backend_port = free_port();  // nothing listens there
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  constexpr int kRequests = 60;
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(status_of(firewall.port(), "/down"), 502);
  const std::string said = "Connect Error: connecting to backend 127.0.0.1:" + std::to_string(options.backend_port) +
                           ": Connection refused";
  ASSERT_TRUE(firewall.wait_for_stderr(said));
  EXPECT_EQ(firewall.stop(), 0);
  const std::string err = firewall.stderr_text();
  EXPECT_EQ(count(err, said + "\n"), 5u) << err;
  EXPECT_EQ(count(err, said), 6u) << err;
  const std::regex last(said + " \\(" + std::to_string(kRequests - 6) +
                        " more lines like this were not written in the last [0-9]+ s\\)\n");
  EXPECT_TRUE(std::regex_search(err, last)) << err;
}

// Reads what the terminal shows until needle has come or the time is up.
std::string read_terminal(int master, const std::string& needle, Millis timeout) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

// Diagnostic lines carried the clock's seconds wherever they went. On a
// terminal they now carry the local time in ISO 8601 with its offset; under
// systemd's journal, which stamps lines itself, none; in a file or a pipe
// the seconds as before. A site profile that does not exist yet is said in
// plain words; one that exists and cannot be read keeps the parser's.
TEST(Diagnostics, TimesFollowWhereStandardErrorGoesAndAMissingProfileIsNoFault) {
  const uint16_t down = free_port();
  const std::string said = "Connect Error: connecting to backend 127.0.0.1:" + std::to_string(down);
  struct Case {
    const char* what;
    const char* pattern;  // the start of the line that says it
  };
  const Case cases[] = {
      {"file", "(^|\n)[0-9]{10,} $"},
      {"terminal", "(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} $"},
      {"journal", "(^|\n)$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirewallOptions options;
    options.backend_port = down;
    int master = -1;
    TempDir journal;
    if (std::string(c.what) == "terminal") {
      master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(master, 0);
      ASSERT_EQ(::grantpt(master), 0);
      ASSERT_EQ(::unlockpt(master), 0);
      options.stderr_path = ::ptsname(master);
    } else if (std::string(c.what) == "journal") {
      // systemd names the stream it connects in JOURNAL_STREAM; the file is
      // made first so that the program's standard error is that very file.
      ASSERT_TRUE(journal.write("stderr.txt", ""));
      struct stat st {};
      ASSERT_EQ(::stat(journal.file("stderr.txt").c_str(), &st), 0);
      options.stderr_path = journal.file("stderr.txt");
      options.env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    Firewall firewall(options);
    ASSERT_TRUE(firewall.start());
    EXPECT_EQ(status_of(firewall.port(), "/x"), 502);
    std::string err;
    if (master >= 0) {
      err = read_terminal(master, said, 5s);
    } else {
      const std::string path = options.stderr_path.empty() ? firewall.dir().file("stderr.txt") : options.stderr_path;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while ((err = read_file(path).value_or("")).find(said) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
    }
    EXPECT_EQ(firewall.stop(), 0);
    if (master >= 0) ::close(master);
    const size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_TRUE(std::regex_search(err.substr(0, at), std::regex(c.pattern))) << err;
    EXPECT_NE(err.find("no site profile yet: profile.xml"), std::string::npos) << err;
    EXPECT_EQ(err.find("Document not parsed successfully."), std::string::npos) << err;
  }

  FirewallOptions options;
  options.backend_port = down;
  options.files.emplace_back("profile.xml", "<site><profile type=\"static\">");
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  EXPECT_EQ(firewall.stop(), 0);
  EXPECT_NE(firewall.stderr_text().find("Document not parsed successfully. \n"), std::string::npos);
  EXPECT_EQ(firewall.stderr_text().find("no site profile yet"), std::string::npos);
}

}  // namespace
}  // namespace bastivo::test
