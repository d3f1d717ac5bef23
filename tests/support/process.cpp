/*
 * Runs programs for tests: a firewall as a long-lived child with a generated config.xml, and
 * one-shot commands whose input and output go through pipes. Both paths meet in spawn, which fixes
 * the child's environment and signal state, and in decode_status, which turns a wait status into
 * one number. Firewall::start writes the files, starts the child through process_, then polls
 * until the child listens, ends or runs out of time. Afterwards the log and output readers take
 * their text from files under dir_ on each call, so the wait_for functions see what the child has
 * appended since. A child can be reaped only once, so pid_, reaped_ and status_ in ChildProcess
 * have to change together.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

// POSIX has the program declare this variable itself.
extern char** environ;

namespace bastivo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Exit code, or 128 + signal number (the shell's convention).
int decode_status(int wait_status) {
  if (WIFEXITED(wait_status)) {
    return WEXITSTATUS(wait_status);
  }
  if (WIFSIGNALED(wait_status)) {
    return 128 + WTERMSIG(wait_status);
  }
  // The waitpid calls here do not ask for stopped or continued children, so this is a fallback and
  // not an expected result.
  return -1;
}

// Entries in extra win over inherited ones of the same name and go last. With A=1 and AB=3
// inherited and A=2 in extra, the result is AB=3, A=2.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      // Both tests are needed: the first compares the text before the equals sign with the name,
      // the second makes sure x has an equals sign right there. An extra entry without one
      // replaces nothing, yet is still appended.
      return x.compare(0, x.find('='), name) == 0 && x.find('=') == name.size();
    });
    if (!replaced) {
      out.push_back(entry);
    }
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers refer into the strings, so the vector must outlive them and stay unchanged while
// they are in use. The closing null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

// Spawns argv with the file actions given, every signal at its default
// disposition and none blocked (ignored signals would otherwise be
// inherited from the test process). Returns the PID, or -1 with error set.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, posix_spawn_file_actions_t* actions,
            bool search_path, int& error) {
  // A named local, because envp points into it until the spawn call has returned. argv is taken by
  // value for a similar reason: args needs writable characters.
  std::vector<std::string> environment = merged_environment(env);
  auto args = pointers(argv);
  auto envp = pointers(environment);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they stay out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Both calls return the error number instead of setting errno, which is why it is handed back
  // through error.
  error = search_path ? ::posix_spawnp(&pid, args[0], actions, &attr, args.data(), envp.data())
                      : ::posix_spawn(&pid, args[0], actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  return error == 0 ? pid : -1;
}

// Escapes in a single pass, so the ampersands it inserts are not escaped again: a<b&c becomes
// a&lt;b&amp;c. Apostrophes stay as they are, which is valid because attr puts values in double
// quotes.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// The leading space lets calls be joined directly after an element name. Only the value is
// escaped; name must already be a valid attribute name.
std::string attr(const char* name, std::string_view value) {
  return std::string(" ") + name + "=\"" + xml_escape(value) + "\"";
}

std::string attr(const char* name, long value) { return attr(name, std::to_string(value)); }

// Calls text anew on each round and looks before it checks the clock. A zero timeout therefore
// still gets one look, and text that arrives during the last sleep is still found.
bool wait_for_text(const std::function<std::string()>& text, std::string_view needle, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (text().find(needle) != std::string::npos) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(Millis(20));
  }
}

}  // namespace

std::string default_method_filter() {
  return "  <filter type=\"method\">\n"
         "   <rule keyword=\"GET\" status=\"valid\"/>\n"
         "   <rule keyword=\"POST\" status=\"valid\"/>\n"
         "  </filter>\n";
}

// Options left at their "unset" value produce no attribute, so the program's own default applies.
// Unset is a negative number for the limits, where 0 is written out as a real value, but 0 for
// tls_port and dos_status, and an empty text for strings.
std::string firewall_config_xml(const FirewallOptions& o) {
  std::string x = "<?xml version=\"1.0\"?>\n";
  x += "<site" + attr("name", o.site_name) + attr("url", o.site_url) + attr("ip", o.backend_ip) +
       attr("port", o.backend_port) + attr("listen_port", o.listen_port) + attr("start_count", o.start_count) +
       attr("ttl", o.ttl) + attr("ssl", o.ssl ? "enable" : "disable") +
       (o.max_connections_per_ip >= 0 ? attr("max_connections_per_ip", o.max_connections_per_ip) : std::string()) +
       (o.get_body_allowed ? attr("get_body", "allow") : std::string()) +
       (o.body_limit >= 0 ? attr("body_limit", std::to_string(o.body_limit)) : std::string()) +
       (o.body_budget >= 0 ? attr("body_budget", std::to_string(o.body_budget)) : std::string()) +
       (o.body_over_limit.empty() ? std::string() : attr("body_over_limit", o.body_over_limit)) +
       (o.max_tls_handshakes >= 0 ? attr("max_tls_handshakes", o.max_tls_handshakes) : std::string()) +
       (o.drain_seconds >= 0 ? attr("drain_seconds", o.drain_seconds) : std::string()) +
       (o.listen_address.empty() ? std::string() : attr("listen_address", o.listen_address)) +
       (o.tls_port != 0 ? attr("tls_port", o.tls_port) : std::string()) +
       (o.http_beside_tls ? attr("http_beside_tls", "1") : std::string()) +
       (o.https_redirect ? attr("https_redirect", "1") : std::string()) +
       (o.workers.empty() ? std::string() : attr("workers", o.workers)) + ">\n";
  if (o.ssl) {
    x += " <ssl>\n";
    x += "  <file" + attr("type", "server certificate") + attr("name", o.ssl_certificate) + "/>\n";
    x += "  <file" + attr("type", "server key") + attr("name", o.ssl_key) + "/>\n";
    if (!o.ssl_ca.empty()) {
      x += "  <file" + attr("type", "ca certificate") + attr("name", o.ssl_ca) + "/>\n";
    }
    x += " </ssl>\n";
  }
  x += std::string(" <policy type=\"static\"") + (o.detect_only ? " detect_only=\"1\"" : "") + ">\n";
  // Given filters replace the whole default set, the method filter included. A caller that wants
  // to keep that one has to put default_method_filter() into static_filters.
  if (o.static_filters.empty()) {
    x += default_method_filter();
    x += "  <filter type=\"buffer\"/>\n"
         "  <filter type=\"group\"/>\n"
         "  <filter type=\"file\" enable=\"1\"/>\n"
         "  <filter type=\"basic\"/>\n";
  } else {
    // Inserted as raw XML without escaping, so it must be well-formed. The call to back() below
    // relies on the text not being empty, which this branch ensures.
    x += o.static_filters;
    if (o.static_filters.back() != '\n') {
      x += '\n';
    }
  }
  x += " </policy>\n";
  x += " <policy type=\"dynamic\"" + attr("static_lrn_enable", o.static_learning) +
       attr("dynamic_lrn_enable", o.dynamic_learning) + attr("static_enable", o.static_enable) +
       attr("dynamic_enable", o.dynamic_enable) + ">\n";
  x += "  <trust" + attr("ip", o.trust_ip) + "/>\n";
  x += "  <file" + attr("name", o.profile_file) + "/>\n";
  x += " </policy>\n";
  x += " <authentication" + attr("status", o.auth ? "valid" : "invalid") + ">\n";
  x += "  <file" + attr("name", o.auth_file) + "/>\n";
  x += " </authentication>\n";
  x += " <dos-protect" + attr("enable", o.dos ? "1" : "0") +
       (o.dos_status != 0 ? attr("status", o.dos_status) : std::string()) + ">\n";
  x += "  <ip" + attr("max", o.dos_max) + attr("damp", o.dos_damp) + attr("timeout", o.dos_timeout) + "/>\n";
  x += " </dos-protect>\n";
  x += " <log>\n";
  x += "  <file" + attr("type", "access") + attr("name", " ") + attr("enable", o.access_log) +
       (o.access_log_format.empty() ? std::string() : attr("format", o.access_log_format)) + "/>\n";
  x += "  <file" + attr("type", "attack") + attr("name", " ") + attr("enable", o.attack_log) +
       (o.attack_log_format.empty() ? std::string() : attr("format", o.attack_log_format)) + "/>\n";
  x += "  <file" + attr("type", "system") + attr("name", o.system_log_name) + attr("enable", o.system_log) + "/>\n";
  x += " </log>\n";
  // Also raw XML, placed as the last children of the site element.
  x += o.extra_elements;
  x += "</site>\n";
  return x;
}

// A listen_port of 0 is replaced here and not in start, so port() and the generated configuration
// agree from construction on.
Firewall::Firewall(FirewallOptions options) : options_(std::move(options)), dir_("bastivod") {
  if (options_.listen_port == 0) {
    options_.listen_port = free_port();
  }
}

// Runs before the members are destroyed, so the program is stopped while dir_ still exists.
Firewall::~Firewall() {
  if (process_.running()) {
    process_.stop(SIGTERM, Millis(5000));
  }
}

// The port a client should use: with ssl on, that is tls_port, or 443 when none is set, and
// listen_port is not considered.
uint16_t Firewall::port() const {
  if (!options_.ssl) return options_.listen_port;
  return options_.tls_port != 0 ? options_.tls_port : 443;
}

// A wildcard address can be listened on but is no proper destination, so it maps to the loopback
// address of the same family. No address at all counts as IPv4.
std::string Firewall::host() const {
  const std::string& a = options_.listen_address;
  if (a.empty() || a == "0.0.0.0") return "127.0.0.1";
  if (a == "::" || a == "[::]") return "::1";
  return a;
}

// Returns true only once the program seems to listen. Files and directories have to be in place
// before the process starts, because it gets dir_ as its base directory.
bool Firewall::start() {
  if (process_.running()) {
    ADD_FAILURE() << "Firewall: already started (pid " << process_.pid() << ")";
    return false;
  }
  if (dir_.path().empty() || !dir_.write("config.xml", firewall_config_xml(options_))) {
    return false;
  }
  for (const auto& [relative, content] : options_.files) {
    if (!dir_.write(relative, content)) {
      return false;
    }
  }
  for (const char* sub : {"logfiles/access", "logfiles/attack", "ssl", "auth"}) {
    if (!dir_.make_dir(sub)) {
      return false;
    }
  }
  const std::string binary =
      options_.binary.empty() ? std::string(BASTIVO_BINARY_DIR) + "/service/bastivod" : options_.binary;
  // Checked ahead of the spawn so that a missing build gives a message that names the target to
  // build.
  if (::access(binary.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "Firewall: no program at " << binary << " (build the bastivod target)";
    return false;
  }
  std::vector<std::string> argv{binary, "--base-dir", dir_.path()};
  argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
  const int error = process_.start(argv, dir_.file("stdout.txt"),
                                   options_.stderr_path.empty() ? dir_.file("stderr.txt") : options_.stderr_path,
                                   options_.env);
  if (error != 0) {
    ADD_FAILURE() << "Firewall: cannot start " << binary << ": " << std::strerror(error);
    return false;
  }

  const auto deadline = Clock::now() + options_.start_timeout;
  for (;;) {
    // Looked at first on each round, so a program that ends early is reported at once with its
    // status and not after the full start_timeout.
    if (!process_.running()) {
      ADD_FAILURE() << "Firewall: " << binary << " ended with status " << process_.status()
                    << " before it listened; standard error:\n"
                    << stderr_text();
      return false;
    }
    // Either sign is enough: the message on standard output, or a connection accepted by the probe
    // below.
    if (stdout_text().find("started on port") != std::string::npos) {
      break;
    }
    RawClient probe;
    if (probe.try_connect(port(), Millis(100), host()) == 0) {
      break;
    }
    if (Clock::now() >= deadline) {
      // Ended before the report is put together, so that standard error holds everything the
      // program wrote.
      process_.stop(SIGKILL, Millis(2000));
      ADD_FAILURE() << "Firewall: not listening on port " << port() << " after " << options_.start_timeout.count()
                    << " ms; standard error:\n"
                    << stderr_text();
      return false;
    }
    std::this_thread::sleep_for(Millis(20));
  }
  // The program goes on without clients when it cannot listen; a test would
  // then talk to whatever holds the port.
  const std::string err = stderr_text();
  if (err.find("Listen:") != std::string::npos) {
    // The process is still running at this point; it ends with stop or with the destructor.
    ADD_FAILURE() << "Firewall: the program could not listen on port " << port() << "; standard error:\n" << err;
    return false;
  }
  return true;
}

int Firewall::stop(int signal, Millis timeout) { return process_.stop(signal, timeout); }

ChildProcess::~ChildProcess() {
  if (running()) {
    stop(SIGTERM, Millis(5000));
  }
}

// Returns 0 or an errno value. The object can be used again after its child has ended, but not
// while the child runs.
int ChildProcess::start(const std::vector<std::string>& argv, const std::string& stdout_path,
                        const std::string& stderr_path, const std::vector<std::string>& env) {
  if (argv.empty()) {
    return EINVAL;
  }
  if (running()) {
    return EBUSY;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end of file at once instead of sharing the test's standard input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncation drops the output of an earlier run, so a restarted firewall is not taken as ready
  // because of an old message.
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int error = 0;
  // The shell's rule: a name with a slash is a path, any other is looked up in PATH.
  const bool search = argv[0].find('/') == std::string::npos;
  pid_ = spawn(argv, env, &actions, search, error);
  posix_spawn_file_actions_destroy(&actions);
  reaped_ = false;
  status_ = -1;
  // There is no child to wait for, so it is marked as reaped and running() returns false.
  if (pid_ < 0) {
    reaped_ = true;
  }
  return error;
}

// More than a query: when the child has ended, this call reaps it and stores its status. Once
// reaped, the PID is not waited for again, as the system may give it to another process.
bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) {
    return false;
  }
  int wait_status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &wait_status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    return true;
  }
  // A failed waitpid also counts as ended, with -1 as the status, so callers that loop on
  // running() do not spin on a child that cannot be waited for.
  reaped_ = true;
  status_ = r == pid_ ? decode_status(wait_status) : -1;
  return false;
}

// Sends signal, waits up to timeout, then falls back to SIGKILL. The result is the decoded status:
// 0 for a clean exit, 143 (128 + 15) for a child that died of SIGTERM, 137 (128 + 9) after the
// fallback, and -1 if nothing was ever started.
int ChildProcess::stop(int signal, Millis timeout) {
  if (pid_ <= 0) {
    return -1;
  }
  // Keeps the signal from going to a PID that has been reaped already; the stored status is
  // returned instead.
  if (!running()) {
    return status_;
  }
  ::kill(pid_, signal);
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!running()) {
      return status_;
    }
    std::this_thread::sleep_for(Millis(10));
  }
  // One more look, for a child that ended during the last sleep or a timeout of zero that skipped
  // the loop.
  if (!running()) {
    return status_;
  }
  std::fprintf(stderr, "ChildProcess: pid %d did not end within %lld ms of signal %d; killing it\n",
               static_cast<int>(pid_), static_cast<long long>(timeout.count()), signal);
  ::kill(pid_, SIGKILL);
  int wait_status = 0;
  pid_t r;
  do {
    // Blocks without a limit, which is acceptable because SIGKILL cannot be caught or ignored.
    r = ::waitpid(pid_, &wait_status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  status_ = r == pid_ ? decode_status(wait_status) : -1;
  return status_;
}

// These three read the file on each call; a file that yields no value counts as empty text.
std::string Firewall::config_text() const { return read_file(dir_.file("config.xml")).value_or(""); }
std::string Firewall::stdout_text() const { return read_file(dir_.file("stdout.txt")).value_or(""); }
std::string Firewall::stderr_text() const { return read_file(dir_.file("stderr.txt")).value_or(""); }

std::vector<std::string> Firewall::log_files(const char* kind) const {
  const std::string dir = dir_.file(std::string("logfiles/") + kind);
  std::vector<std::string> out;
  for (const auto& name : list_dir(dir)) {
    out.push_back(dir + "/" + name);
  }
  return out;
}

// Joins the files of one kind in the order list_dir gives them, so a search covers them all
// whichever file an entry landed in.
std::string Firewall::log_text(const char* kind) const {
  std::string out;
  for (const auto& path : log_files(kind)) {
    out += read_file(path).value_or("");
  }
  return out;
}

std::vector<std::string> Firewall::access_log_files() const { return log_files("access"); }
std::vector<std::string> Firewall::attack_log_files() const { return log_files("attack"); }
std::string Firewall::access_log() const { return log_text("access"); }
std::string Firewall::attack_log() const { return log_text("attack"); }

bool Firewall::wait_for_access_log(std::string_view needle, Millis timeout) const {
  return wait_for_text([this] { return access_log(); }, needle, timeout);
}
bool Firewall::wait_for_attack_log(std::string_view needle, Millis timeout) const {
  return wait_for_text([this] { return attack_log(); }, needle, timeout);
}
bool Firewall::wait_for_stderr(std::string_view needle, Millis timeout) const {
  return wait_for_text([this] { return stderr_text(); }, needle, timeout);
}
bool Firewall::wait_for_stdout(std::string_view needle, Millis timeout) const {
  return wait_for_text([this] { return stdout_text(); }, needle, timeout);
}

// Feeds stdin_text and collects both outputs in one poll loop. Doing them one after the other
// could deadlock: the child would block on a full output pipe while the parent blocks on writing
// its input.
CommandResult run_command(const std::vector<std::string>& argv, Millis timeout, std::string_view stdin_text,
                          const std::vector<std::string>& env) {
  CommandResult result;
  if (argv.empty()) {
    result.err = "run_command: no program";
    return result;
  }
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
  // own input would never read end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    result.err = std::string("run_command: pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so just descriptors 0, 1 and 2 survive
  // into the program.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  int error = 0;
  const pid_t pid = spawn(argv, env, &actions, true, error);
  // The child's ends are closed in the parent right after this. While the parent held a write end,
  // reading the outputs would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    result.err = "run_command: cannot start " + argv[0] + ": " + std::strerror(error);
    return result;
  }

  // Non-blocking, so a child that does not read its input cannot hold up the loop in write.
  int in_fd = in[1];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  std::size_t in_pos = 0;
  // With nothing to send, closing at once gives the child end of file.
  if (stdin_text.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0];
  int err_fd = err[0];
  const auto deadline = Clock::now() + timeout;
  // Grandchildren may keep the pipes open after the child ended; reading
  // goes on only briefly after that.
  Clock::time_point exited_at{};
  bool exited = false;
  int wait_status = 0;
  char buf[65536];
  // Ends normally when all three pipes are closed and the child is reaped; the breaks below cover
  // the deadline and pipes that stay open.
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0 || !exited) {
    const auto now = Clock::now();
    if (now >= deadline) {
      // timed_out is set only if the child itself was still running. When just a grandchild holds
      // the pipes at the deadline, the status already collected stands.
      if (!exited) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
      }
      break;
    }
    if (exited && now - exited_at > Millis(1000)) {
      break;
    }
    if (!exited) {
      const pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
      if (r == pid) {
        exited = true;
        exited_at = now;
        result.status = decode_status(wait_status);
        // Nobody is left to read the rest of the input, and an open in_fd would keep the loop
        // going.
        if (in_fd >= 0) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
    }
    pollfd fds[3];
    int n = 0;
    // Rebuilt on each round, since descriptors drop out as they are closed and become -1.
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // The pipes are closed but the child still runs, so sleep briefly instead of spinning on
    // waitpid.
    if (n == 0) {
      std::this_thread::sleep_for(Millis(10));
      continue;
    }
    // The 50 ms limit brings the loop back to the waitpid and deadline checks even when the pipes
    // are silent. A timeout and an interrupted poll are treated alike.
    if (::poll(fds, static_cast<nfds_t>(n), 50) <= 0) {
      continue;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-up and error bits count too, not just POLLIN: the read that follows then returns 0 or
      // fails, and that closes the descriptor.
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, stdin_text.data() + in_pos, stdin_text.size() - in_pos);
        if (w > 0) {
          in_pos += static_cast<std::size_t>(w);
        }
        // Closing after the last byte is what tells the child its input is complete. EAGAIN and
        // EINTR leave in_pos as it is, and the write is tried again on a later round.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_pos == stdin_text.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      // References, so that the close below sets the right variable to -1 and takes it out of the
      // next poll.
      int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      // One read of at most 65536 bytes per round; whatever remains makes the next poll return at
      // once.
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Reached without an exit only after the SIGKILL at the deadline, so this blocking wait is
  // short. The status is then normally 137 (128 + 9).
  if (!exited) {
    pid_t r;
    do {
      r = ::waitpid(pid, &wait_status, 0);
    } while (r < 0 && errno == EINTR);
    result.status = r == pid ? decode_status(wait_status) : -1;
  }
  return result;
}

bool make_self_signed_certificate(const std::string& certificate_path, const std::string& key_path,
                                  const std::string& common_name) {
  // With -nodes the key is stored unencrypted, so no passphrase is asked for, neither here nor by
  // the program that loads it.
  const CommandResult r = run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key_path, "-out",
                                       certificate_path, "-days", "3", "-subj", "/CN=" + common_name, "-addext",
                                       "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                                      Millis(30000));
  if (r.status != 0) {
    ADD_FAILURE() << "openssl req failed with status " << r.status << ":\n" << r.err;
    return false;
  }
  return true;
}

}  // namespace bastivo::test
