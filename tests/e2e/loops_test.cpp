// bastivod with several event loops, as the package runs it: the loops
// share the port within the process only, and a reload and a stop reach
// every one of them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = BASTIVO_BINARY_DIR "/service/bastivod";

int status_of(RawClient& client, const std::string& target) {
  if (!client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n")) return 0;
  return client.read_response().status;
}

// Requests on many connections at once, each on a connection of its own,
// so that the kernel spreads them over the loops. Returns how many were
// answered with status.
int answered_with(uint16_t port, const std::string& target, int status, int connections = 32) {
  std::vector<RawClient> clients(static_cast<std::size_t>(connections));
  for (RawClient& c : clients) {
    if (!c.connect(port)) return 0;
  }
  for (RawClient& c : clients) EXPECT_TRUE(c.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
  int matching = 0;
  for (RawClient& c : clients) matching += c.read_response().status == status;
  return matching;
}

// A socket of another program of the same user on port, with SO_REUSEPORT
// set, as a server that shares its port with its own workers has it.
int foreign_reuse_port_listener(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    close(fd);
    return -1;
  }
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return fd;
}

// The kernel would let any process of the same user join a group of
// SO_REUSEPORT sockets and take a share of the clients: a second firewall on
// the port, with one loop or four, fails as a second one always has, and so
// does one whose port another program holds that way. The first goes on
// serving every client.
TEST(Loops, ASecondFirewallOnThePortFailsWhateverTheLoopsOfEither) {
  struct Case {
    const char* name;
    const char* first;   // workers of the running firewall; null: another program holds the port
    const char* second;  // workers of the one started after it
  };
  const Case cases[] = {
      {"four loops, then four", "4", "4"},
      {"four loops, then one", "4", ""},
      {"one loop, then four", "", "4"},
      {"another program's shared port, then four", nullptr, "4"},
  };
  Origin origin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirewallOptions options;
    options.backend_port = origin.port();
    int foreign = -1;
    std::unique_ptr<Firewall> first;
    if (c.first != nullptr) {
      options.workers = c.first;
      first = std::make_unique<Firewall>(options);
      ASSERT_TRUE(first->start());
      options.listen_port = first->port();
    } else {
      foreign = foreign_reuse_port_listener(options.listen_port);
      ASSERT_GE(foreign, 0);
    }
    options.workers = c.second;
    TempDir dir;
    ASSERT_TRUE(dir.write("config.xml", firewall_config_xml(options)));
    const CommandResult r = run_command({kProgram, "--base-dir", dir.path()}, 20s);
    const std::string port = std::to_string(options.listen_port);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("started on port"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(" Listen: af 2 bind(" + port + "): Address already in use\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bastivod: cannot listen on port " + port), std::string::npos) << r.err;
    if (first) {
      EXPECT_EQ(answered_with(first->port(), "/after", 200), 32);
      EXPECT_EQ(first->stop(SIGTERM), 0);
    }
    if (foreign >= 0) close(foreign);
  }
}

// With four loops a reload that moves the port moves every loop's
// listener, the rules it brings apply on every loop, and SIGTERM drains
// them all: a download in flight finishes, and the process ends with 0.
TEST(Loops, AReloadAndAStopReachEveryLoop) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.workers = "4";
  options.drain_seconds = 5;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"basic\">\n   <rule name=\"banned\" keyword=\"banned\" status=\"valid\" "
                           "group=\"1\"/>\n  </filter>\n";
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  // The start is seen when the port answers; the lines before the banner
  // are all out once the banner is.
  ASSERT_TRUE(firewall.wait_for_stdout("point a browser")) << firewall.stdout_text();
  EXPECT_NE(firewall.stdout_text().find("4 event loops\n"), std::string::npos) << firewall.stdout_text();
  const uint16_t old_port = firewall.port();
  EXPECT_EQ(answered_with(old_port, "/banned", 403), 32);

  options.listen_port = free_port();
  options.static_filters = default_method_filter();
  ASSERT_TRUE(firewall.dir().write("config.xml", firewall_config_xml(options)));
  ASSERT_EQ(::kill(firewall.pid(), SIGHUP), 0);
  ASSERT_TRUE(firewall.wait_for_stderr("is in force, listening on port " + std::to_string(options.listen_port)))
      << firewall.stderr_text();
  // Every loop listens on the new port and has let go of the old one.
  EXPECT_EQ(answered_with(options.listen_port, "/banned", 200), 32);
  RawClient old;
  EXPECT_NE(old.try_connect(old_port, 1s), 0) << "the old port still accepts";

  // Kept connections on every loop: the idle ones close at the stop, the
  // one in the middle of a request is answered first.
  std::vector<RawClient> idle(8);
  for (RawClient& c : idle) {
    ASSERT_TRUE(c.connect(options.listen_port));
    EXPECT_EQ(status_of(c, "/warm"), 200);
  }
  RawClient busy(options.listen_port);
  ASSERT_TRUE(busy.send_all("GET /late HTTP/1.1\r\nHost: a\r\n"));
  std::this_thread::sleep_for(200ms);
  const auto begin = Clock::now();
  ASSERT_EQ(::kill(firewall.pid(), SIGTERM), 0);
  for (RawClient& c : idle) EXPECT_TRUE(c.is_closed_by_peer(5s));
  ASSERT_TRUE(busy.send_all("\r\n"));
  EXPECT_EQ(busy.read_response().status, 200);
  EXPECT_EQ(firewall.stop(SIGTERM, 10s), 0);
  EXPECT_LT(Clock::now() - begin, 5s);
}

// Any local user may take an abstract socket name, so the name that keeps
// a port the firewall's counts only when a process of its own user holds
// it: one of another user's (here nobody's) does not keep four loops from
// starting. Needs root, to be another user.
TEST(Loops, ANameAnotherUserHoldsDoesNotKeepTheLoopsFromStarting) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.listen_port = free_port();
  options.workers = "4";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const int n = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "bastivo-listen-%d", options.listen_port);
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (bind(fd, reinterpret_cast<sockaddr*>(&name), length) != 0 || listen(fd, 4) != 0) _exit(1);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  const bool squatting = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (squatting) {
    Firewall firewall(options);
    EXPECT_TRUE(firewall.start()) << firewall.stderr_text();
    if (firewall.running()) {
      EXPECT_EQ(answered_with(firewall.port(), "/in", 200, 8), 8);
      EXPECT_EQ(firewall.stop(SIGTERM), 0);
    }
  }
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  EXPECT_TRUE(squatting) << "the other user's process could not take the name";
}

// workers="auto" runs one loop for each core the process may run on, as
// taskset or the unit's CPUAffinity leave it: the program inherits the
// cores of the thread that starts it.
TEST(Loops, AutoRunsOneLoopPerCoreTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  Origin origin;
  for (int cores : {1, 2, 3}) {
    if (CPU_COUNT(&all) < cores) break;
    SCOPED_TRACE(cores);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    FirewallOptions options;
    options.backend_port = origin.port();
    options.workers = "auto";
    Firewall firewall(options);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const bool started = firewall.start();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(firewall.wait_for_stdout("point a browser")) << firewall.stdout_text();
    const std::string out = firewall.stdout_text();
    if (cores == 1) {
      EXPECT_EQ(out.find("event loops"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(std::to_string(cores) + " event loops\n"), std::string::npos) << out;
    }
    EXPECT_EQ(answered_with(firewall.port(), "/auto", 200, 8), 8);
    EXPECT_EQ(firewall.stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace bastivo::test
