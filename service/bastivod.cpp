// bastivod: runs the Bastivo engine unattended, in the foreground or under
// systemd, until SIGINT or SIGTERM; SIGHUP reads the configuration anew.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "config/config_xml.h"
#include "config/site_config.h"
#include "control/engine_control.h"
#include "control/log_directories.h"
#include "control/operation_log.h"
#include "control/replay.h"
#include "control/rules_merge.h"
#include "control/site_check.h"
#include "engine/engine.h"
#include "engine/log_message.h"

namespace {

const char kUsage[] =
    "Usage: bastivod [--base-dir DIR] [--log-rotation WHEN]\n"
    "       bastivod [--base-dir DIR] --check\n"
    "       bastivod [--base-dir DIR] --replay FILE\n"
    "       bastivod [--base-dir DIR] --merge-rules SHIPPED.xml\n"
    "\n"
    "Runs the Bastivo web application firewall in front of one backend web server.\n"
    "SIGHUP reads config.xml anew and puts it in force without dropping a\n"
    "connection (a configuration a start would refuse leaves the one in force);\n"
    "SIGTERM stops it after the requests in flight have finished (at most\n"
    "drain_seconds, 5 unless config.xml says otherwise); SIGINT (Ctrl-C) stops it\n"
    "at once. SIGUSR1 makes it reopen its log files at the paths they had, for\n"
    "logrotate after it moved them away.\n"
    "\n"
    "  --base-dir DIR  the directory that holds config.xml, the site profile, the\n"
    "                  logfiles/ directory (access/ and attack/ logs, operation log),\n"
    "                  ssl/ (certificate and key) and auth/ (password files); the\n"
    "                  program changes to it at start. Default: the directory of the\n"
    "                  program itself.\n"
    "  --log-rotation WHEN\n"
    "                  when the access and attack logs start a new file, in place\n"
    "                  of config.xml's log_rotation (hourly when it has none):\n"
    "                  hourly, daily, weekly (when the day of the week changes),\n"
    "                  monthly, never, or a size such as 8M, 512K or a number of\n"
    "                  bytes (above 4): a new file once the current one has grown\n"
    "                  past it\n"
    "  --check, -t     start no engine: read config.xml as a start reads it, compile\n"
    "                  every rule and load the certificate, open nothing, and print\n"
    "                  each problem with its line, element, attribute and value;\n"
    "                  \"configuration ok\" and status 0 when there is none that a\n"
    "                  start would refuse or resolve on its own (a name given twice,\n"
    "                  a rule that does not compile), status 1 otherwise\n"
    "  --replay FILE   start no engine: check the method and target of each request\n"
    "                  of the access log FILE against the rules of config.xml\n"
    "                  (method, length, file type and keyword checks; not DoS\n"
    "                  protection, the trusted address or learning) and print,\n"
    "                  per rule, how many requests it would refuse, with the\n"
    "                  first few of them. Header length limits are skipped: the\n"
    "                  access log records no headers. The access log must be on\n"
    "                  (config.xml <log>) to have traffic to replay. Rules that\n"
    "                  read bodies, cookies or headers are skipped: the log\n"
    "                  records none\n"
    "  --merge-rules SHIPPED.xml\n"
    "                  start no engine: add to config.xml every rule of the\n"
    "                  configuration SHIPPED.xml (the one a newer version ships,\n"
    "                  /usr/share/bastivo/config.xml) whose name config.xml does\n"
    "                  not have, as shipped; the rules config.xml has, and whether\n"
    "                  they are in force, stay as they are. Restart the service\n"
    "                  afterwards\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 after a clean stop (with --check: the configuration passed), 1\n"
    "when the configuration cannot be used (with TLS on: also a certificate or key\n"
    "that cannot be used), the start was interrupted by SIGINT or SIGTERM before the\n"
    "engine ran, or the listening port cannot be opened (with --check: a problem was\n"
    "found; with --replay: the log cannot be read; with --merge-rules: a\n"
    "configuration cannot be used or config.xml cannot be written), 2 for a wrong\n"
    "command line.\n";

// How often the main thread looks for a reload or the engine's end.
constexpr int kPollMs = 100;
// A loop that has not begun its drain this long after SIGTERM is stuck; one
// that drains gets drain_seconds and this much more before it is told to
// stop at once.
constexpr auto kDrainGrace = std::chrono::seconds(2);

// The signal that asked for the stop, 0 before one came. Kept apart from the
// engine's stop flag, which the start itself sets and clears, so that a
// signal during a long load is neither lost nor waits for the load.
std::atomic<int> g_stop_signal{0};
// SIGHUP came and has not been answered yet.
std::atomic<int> g_reload_asked{0};

// The first SIGTERM lets the requests in flight finish, as a service
// manager expects of a stop; SIGINT, and a second signal, stop at once.
void on_stop_signal(int signal_number) {
  const int earlier = g_stop_signal.exchange(signal_number);
  if (signal_number == SIGTERM && earlier == 0) {
    bastivo::engine_drain();
    return;
  }
  bastivo::stop_flag.store(signal_number);
}

void on_reload_signal(int) { g_reload_asked.store(1); }

// SIGUSR1: another program (logrotate) moved the log files away. The engine
// reopens the access and attack logs at its next pass; the operation log is
// reopened by the main thread.
std::atomic<int> g_reopen_asked{0};

void on_reopen_signal(int) {
  g_reopen_asked.store(1);
  bastivo::engine_reopen_logs();
}

void catch_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Answered once the engine runs: the start reads the newest file anyway.
  action.sa_handler = on_reload_signal;
  sigaction(SIGHUP, &action, nullptr);
  // Early, so that a rotation during the start cannot end the program.
  action.sa_handler = on_reopen_signal;
  sigaction(SIGUSR1, &action, nullptr);
}

// True, after saying so, when a signal asked for the stop before the engine
// ran.
bool stopped_while_starting(const char* while_doing) {
  const int signal_number = g_stop_signal.load();
  if (signal_number == 0) return false;
  std::fprintf(stderr, "bastivod: stopped by %s while %s; the engine was not started\n",
               signal_number == SIGINT ? "SIGINT" : "SIGTERM", while_doing);
  return true;
}

// The command line's rotation overrides the one config.xml keeps, for this
// run only. Returns false for a text it does not understand.
bool parse_rotation(const std::string& text, uint32_t& rotation) {
  // The position in this table is the value stored, so the order must stay: daily gives 1 and
  // never gives 4. The loop bound of 5 has to follow the table's length.
  static const char* const kPeriods[] = {"hourly", "daily", "weekly", "monthly", "never"};
  for (uint32_t i = 0; i < 5; ++i) {
    if (text == kPeriods[i]) {
      rotation = i;
      return true;
    }
  }
  // strtoull would skip leading blanks and accept a sign, turning -1 into a huge number, so the
  // text must begin with a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  // Whatever follows the digits must be exactly one known unit: 8M leaves M, while 8MB or 8.5M
  // leaves a text that matches nothing and is refused.
  const std::string unit = end;
  unsigned long long scale = 1;
  if (unit == "K" || unit == "k") {
    scale = 1024;
  } else if (unit == "M" || unit == "m") {
    scale = 1048576;
  } else if (!unit.empty()) {
    return false;
  }
  // Checked before the product is made, which could wrap round to a small
  // size that was never asked for.
  if (value > 0xFFFFFFFFull / scale) return false;
  // With M the largest value let through is 4095, as 4294967295 / 1048576 rounds down; the
  // product, 4293918720, still fits 32 bits.
  value *= scale;
  // Periods and sizes share one number. As 0 to 4 mean the periods above, a size has to be at
  // least 5 to be told apart.
  if (value <= 4) return false;
  rotation = static_cast<uint32_t>(value);
  return true;
}

std::string program_directory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string p(path);
  const size_t slash = p.rfind('/');
  // The slash itself is dropped unless it is the root: /opt/fw/bastivod gives /opt/fw, and
  // /bastivod gives / rather than an empty text.
  return slash == std::string::npos ? "." : p.substr(0, slash == 0 ? 1 : slash);
}

// Each connection needs two descriptors: take whatever the hard limit allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// --check: config.xml read and checked as a start reads it, nothing opened,
// nothing changed.
int check_configuration(const std::string& base_dir) {
  bastivo::SiteConfig config;
  bastivo::SiteCheck check;
  bastivo::read_site_aside(base_dir, config, check);
  for (const std::string& line : bastivo::check_lines(check)) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (bastivo::check_passes(check)) {
    std::puts("configuration ok");
    return 0;
  }
  std::fprintf(stderr, "bastivod: the configuration test of %s failed\n", check.path.c_str());
  return 1;
}

// What a start needs and the configuration lacks, said as the start says
// it. Returns false when there is any.
bool say_missing_needs(bastivo::SiteConfig& config) {
  std::vector<bastivo::ConfigFinding> needs;
  bastivo::check_site_needs(config, needs);
  std::string path;
  {
    std::lock_guard lock(config.mutex);
    path = config.config_path;
  }
  for (const bastivo::ConfigFinding& need : needs) {
    if (need.element == "ssl") {
      bastivo::log_message(1, "main: please put %s here", "ssl.pem");
      bastivo::log_message(1, "main: %s", need.message.c_str());
    } else {
      std::fprintf(stderr, "bastivod: %s: %s\n", path.c_str(), need.message.c_str());
    }
  }
  return needs.empty();
}

// --replay: the current rules over a logged day of traffic, with config.xml
// already checked.
int replay(const std::string& base_dir, const std::string& log_path) {
  std::printf("Replaying %s against the rules of %s/config.xml\n", log_path.c_str(), base_dir.c_str());
  std::printf("Checks: method, length, file type and keyword; not DoS protection, the trusted address or learning\n");
  std::printf(
      "Header length limits (Authorization, Cookie, Referer, User-Agent) are skipped: the access log records no "
      "headers\n");
  std::fflush(stdout);
  bastivo::ReplayResult result;
  const int status =
      bastivo::replay_access_log(log_path, base_dir, result, 3, isatty(STDERR_FILENO) ? stderr : nullptr);
  if (status == -2) {
    std::fprintf(stderr, "bastivod: the configuration %s/config.xml cannot be used\n", base_dir.c_str());
    return 1;
  }
  if (status != 0) {
    std::fprintf(stderr, "bastivod: cannot read the access log %s: %s\n", log_path.c_str(), std::strerror(errno));
    return 1;
  }
  bastivo::print_replay(result, stdout);
  return 0;
}

// --merge-rules: the rules a newer version ships, added to config.xml.
int merge_rules(const std::string& base_dir, const std::string& shipped_path) {
  bastivo::RulesMerge merge;
  std::string problem;
  const int status = bastivo::merge_rules_file(base_dir, shipped_path, merge, problem);
  if (status != 0) {
    std::fprintf(stderr, "bastivod: %s\n", problem.c_str());
    return 1;
  }
  if (merge.added.empty()) {
    std::printf("Nothing to add: %s/config.xml has every rule of %s by name\n", base_dir.c_str(), shipped_path.c_str());
  } else {
    std::printf("Added %zu rules of %s to %s/config.xml:\n", merge.added.size(), shipped_path.c_str(),
                base_dir.c_str());
    for (const char* list : {"method", "buffer", "group", "file", "basic"}) {
      std::string names;
      for (const bastivo::RulesMerge::Rule& r : merge.added) {
        if (std::strcmp(r.list, list) == 0) names += (names.empty() ? "" : ", ") + r.name;
      }
      if (!names.empty()) std::printf("  <filter type=\"%s\">: %s\n", list, names.c_str());
    }
  }
  std::printf("Kept the %llu rules config.xml had, as they were", static_cast<unsigned long long>(merge.kept));
  if (!merge.differing.empty()) {
    std::printf("; %zu of them differ from the shipped rule of the same name:\n", merge.differing.size());
    for (const bastivo::RulesMerge::Rule& r : merge.differing) {
      std::printf("  %s (%s)\n", r.name.c_str(), r.differs.c_str());
    }
  } else {
    std::printf("\n");
  }
  if (!merge.added.empty()) std::printf("Restart the firewall for them to take effect (systemctl restart quillon)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base_dir;
  bool rotation_given = false;
  uint32_t rotation = 0;
  std::string replay_path;
  std::string merge_path;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("bastivod %s\n", bastivo::kProductVersion);
      return 0;
    }
    if (arg == "--base-dir" && i + 1 < argc) {
      base_dir = argv[++i];
    } else if (arg.rfind("--base-dir=", 0) == 0) {
      base_dir = arg.substr(11);
    } else if (arg == "--check" || arg == "-t") {
      check = true;
    } else if (arg == "--replay" && i + 1 < argc) {
      replay_path = argv[++i];
      // Named from where the program was started, before it changes to
      // the base directory.
      char full[PATH_MAX];
      if (realpath(replay_path.c_str(), full) == nullptr) {
        std::fprintf(stderr, "bastivod: cannot read the access log %s: %s\n", replay_path.c_str(),
                     std::strerror(errno));
        return 1;
      }
      replay_path = full;
    } else if (arg == "--merge-rules" && i + 1 < argc) {
      char full[PATH_MAX];
      if (realpath(argv[++i], full) == nullptr) {
        std::fprintf(stderr, "bastivod: cannot read the shipped configuration %s: %s\n", argv[i], std::strerror(errno));
        return 1;
      }
      merge_path = full;
    } else if (arg == "--log-rotation" && i + 1 < argc) {
      if (!parse_rotation(argv[++i], rotation)) {
        std::fprintf(stderr,
                     "bastivod: --log-rotation takes hourly, daily, weekly, monthly, never or a size, not '%s'\n",
                     argv[i]);
        return 2;
      }
      rotation_given = true;
    } else {
      std::fprintf(stderr, "bastivod: unknown argument '%s'\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (check && !replay_path.empty()) {
    std::fprintf(stderr, "bastivod: --check and --replay do not go together\n\n%s", kUsage);
    return 2;
  }
  if (!merge_path.empty() && (check || !replay_path.empty())) {
    std::fprintf(stderr, "bastivod: --merge-rules goes with neither --check nor --replay\n\n%s", kUsage);
    return 2;
  }
  if (base_dir.empty()) base_dir = program_directory();
  char resolved[PATH_MAX];
  if (realpath(base_dir.c_str(), resolved) == nullptr || chdir(resolved) != 0) {
    std::fprintf(stderr, "bastivod: cannot use the base directory %s: %s\n", base_dir.c_str(), std::strerror(errno));
    return 1;
  }
  base_dir = resolved;
  if (base_dir.size() > bastivo::kBaseDirMax) {
    std::fprintf(stderr,
                 "bastivod: the base directory %s is %zu bytes long; the paths below it must fit in %zu bytes, so it "
                 "may be at most %zu bytes long\n",
                 base_dir.c_str(), base_dir.size(), bastivo::kTextMax, bastivo::kBaseDirMax);
    return 1;
  }

  if (check) return check_configuration(base_dir);

  // From here on, a stop asked for during the start is honoured as soon as
  // the step under way allows (the rules are read one by one), not minutes
  // later after a large rule set has loaded. --replay is stopped as any
  // program is.
  if (replay_path.empty() && merge_path.empty()) catch_signals();

  if (access("config.xml", R_OK) != 0) {
    std::fprintf(stderr, "bastivod: cannot read the configuration %s/config.xml: %s\n", base_dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // The engine would run on an empty configuration rather than refuse a
  // broken file; an unattended firewall must not.
  std::string problem;
  if (bastivo::config_check("config.xml", problem) != 0) {
    std::fprintf(stderr, "bastivod: the configuration %s/config.xml cannot be used: %s\n", base_dir.c_str(),
                 problem.c_str());
    return 1;
  }

  if (!replay_path.empty()) return replay(base_dir, replay_path);
  if (!merge_path.empty()) return merge_rules(base_dir, merge_path);
  if (stopped_while_starting("checking the configuration")) return 1;

  raise_descriptor_limit();
  // The log writers create nothing; the program that starts the engine makes
  // sure the directories exist.
  bastivo::DirectoryFailure failure;
  if (bastivo::create_log_directories(base_dir, 0755, &failure) != 0) {
    std::fprintf(stderr, "bastivod: cannot create the log directory %s: %s; those log lines will be lost\n",
                 failure.path.c_str(), std::strerror(failure.error));
  }

  signal(SIGPIPE, SIG_IGN);

  const int initialized = bastivo::engine_initialize(base_dir.c_str(), &g_stop_signal);
  if (stopped_while_starting("reading the configuration")) {
    if (initialized == 0) bastivo::engine_quit();
    return 1;
  }
  if (!bastivo::engine_load_problem().empty()) {
    // Changed since the check above: still nothing the engine may run on.
    std::fprintf(stderr, "bastivod: %s\n", bastivo::engine_load_problem().c_str());
    bastivo::engine_quit();
    return 1;
  }
  bastivo::SiteConfig& config = bastivo::site_config();
  // Also a certificate that cannot be used: a service that started would
  // fail every handshake and still look healthy.
  if (!say_missing_needs(config)) {
    bastivo::engine_quit();
    return 1;
  }
  // The command line's rotation holds for the whole run, reloads included.
  auto adjust = [rotation_given, rotation](bastivo::SiteConfig& record) {
    if (rotation_given) record.log_rotation = rotation;
  };
  {
    std::lock_guard lock(config.mutex);
    adjust(config);
  }

  if (!bastivo::engine_thread_start()) {
    std::fprintf(stderr, "bastivod: cannot start the engine thread\n");
    bastivo::engine_quit();
    return 1;
  }
  // Starting the engine clears its stop flag: a signal that came before
  // must still stop it.
  if (const int signal_number = g_stop_signal.load()) bastivo::stop_flag.store(signal_number);
  // The run's listener is closed again when it ends: a stop that comes
  // meanwhile may end the run before its listening is seen here, and that
  // is a stop like any other.
  int listen_state = 0;
  for (int i = 0;
       i < 500 && g_stop_signal.load() == 0 && (listen_state = bastivo::engine_run().listen_state.load()) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int port;
  std::string host = "127.0.0.1";
  {
    std::lock_guard lock(config.mutex);
    port = config.ssl_enable ? config.tls_port : config.listen_port;
    // Where a browser on this machine finds it: the address it listens on,
    // or the loopback address when it listens on every one.
    bastivo::ListenPlan plan;
    if (bastivo::listen_plan(bastivo::listen_settings(config), plan) && plan.address != bastivo::IpAddress{} &&
        plan.address != bastivo::IpAddress::v4(0)) {
      host = plan.address.is_v4() ? bastivo::ip_text(plan.address) : "[" + bastivo::ip_text(plan.address) + "]";
    }
  }
  if (listen_state != 1 && g_stop_signal.load() == 0) {
    std::fprintf(stderr, "bastivod: cannot listen on port %d (see the line above); stopping\n", port);
    bastivo::engine_thread_stop();
    bastivo::engine_quit();
    return 1;
  }
  if (listen_state == 1) {
    std::printf("Bastivo is running: point a browser at http%s://%s:%d/ (Ctrl-C stops it)\n",
                config.ssl_enable ? "s" : "", host.c_str(), port);
    std::fflush(stdout);
  }

  // Until a signal asks for the stop, or the engine ends by itself (a drain
  // that is over); then engine_quit waits for the thread a bounded time.
  using Clock = std::chrono::steady_clock;
  bool draining = false;
  Clock::time_point drain_asked;
  Clock::duration drain_limit{};
  while (bastivo::engine_is_running() && !bastivo::engine_thread_wait(kPollMs)) {
    if (!draining && g_stop_signal.load() == SIGTERM) {
      draining = true;
      drain_asked = Clock::now();
      std::lock_guard lock(config.mutex);
      drain_limit = std::chrono::seconds(config.drain_seconds) + kDrainGrace;
    }
    if (draining) {
      const auto waited = Clock::now() - drain_asked;
      if ((bastivo::engine_run().draining.load() == 0 && waited > kDrainGrace) || waited > drain_limit) {
        bastivo::stop_flag.store(SIGTERM);
      }
    } else if (g_reload_asked.exchange(0) != 0) {
      bastivo::engine_reload_configuration(adjust);
    }
    // The next entry opens the file at its path again.
    if (g_reopen_asked.exchange(0) != 0) bastivo::operation_log_close();
  }
  bastivo::engine_stop_service();
  bastivo::engine_quit();
  return 0;
}
