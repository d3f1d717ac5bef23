// Running the real programs from tests: the firewall service in a base
// directory of its own with a generated config.xml, and external tools
// (curl, openssl, chromium) with a timeout. Only processes started here are
// ever signalled, and only by their own PID.
#pragma once

#include "tests/support/net.h"
#include "tests/support/sha256.h"
#include "tests/support/temp_dir.h"

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bastivo::test {

// A program started in the background (a backend such as
// scripts/demo-backend, or the firewall itself), signalled only by its PID.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Stops the program with SIGTERM if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv (argv[0] is searched in PATH when it has no slash) with
  // standard input from /dev/null and standard output and error written to
  // the files named (an empty name means /dev/null), every signal at its
  // default disposition, and env entries (NAME=value) added to the inherited
  // environment. Returns 0, or the errno of the failure (the test does not
  // fail). A running program must be stopped before another start.
  int start(const std::vector<std::string>& argv, const std::string& stdout_path = {},
            const std::string& stderr_path = {}, const std::vector<std::string>& env = {});

  // Whether it still runs (a program that has ended is reaped).
  bool running();

  // Sends signal, waits up to timeout for the end, then sends SIGKILL (to
  // this PID only) and waits for that. Returns the exit code, or 128 + the
  // signal number when a signal ended it, or -1 when nothing was started.
  // Once it has ended, further calls return the same status.
  int stop(int signal = SIGTERM, Millis timeout = Millis(10000));

  pid_t pid() const { return pid_; }
  // The status as stop() returns it; -1 while it runs or before a start.
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// What goes into the firewall's config.xml, and how it is started.
struct FirewallOptions {
  std::string site_name = "Bastivo test site";
  std::string site_url = "localhost";
  std::string backend_ip = "127.0.0.1";
  uint16_t backend_port = 0;
  uint16_t listen_port = 0;  // 0: a free port, chosen when the Firewall is made
  int ttl = 5;               // idle timeout in seconds
  int start_count = 1;
  int drain_seconds = -1;    // how long a SIGTERM waits for requests in flight; -1: no attribute

  // Log switches. The access and attack logs go to logfiles/access and
  // logfiles/attack of the base directory; the system log is
  // logfiles/<system_log_name>.
  bool access_log = true;
  bool attack_log = true;
  // The format attributes of the access and attack logs; empty writes none.
  std::string access_log_format;
  std::string attack_log_format;
  bool system_log = false;
  std::string system_log_name = "operation.log";

  // Where it listens (listen_address; empty: no attribute, every IPv4
  // address), the HTTPS port (tls_port; 0: no attribute, 443) and whether
  // plain HTTP is served beside HTTPS or redirected to it.
  std::string listen_address;
  uint16_t tls_port = 0;
  bool http_beside_tls = false;
  bool https_redirect = false;

  // SSL termination (the firewall then listens on tls_port, 443 unless it is
  // given). The file names are
  // looked up in the base directory's ssl/ directory; put the files there
  // through files (see make_self_signed_certificate).
  bool ssl = false;
  std::string ssl_certificate = "server.crt";
  std::string ssl_key = "server.key";
  std::string ssl_ca;  // empty: no CA certificate entry

  // Basic authentication with the password file auth/<auth_file>.
  bool auth = false;
  std::string auth_file = "passwd";

  // DoS protection and its three settings (0 leaves the program's default).
  bool dos = false;
  int dos_max = 0;
  int dos_damp = 0;
  int dos_timeout = 0;
  int dos_status = 0;  // the status attribute of <dos-protect>; 0 writes none

  // The trusted client and learning.
  std::string trust_ip = "0.0.0.0";
  bool static_learning = false;
  bool dynamic_learning = false;
  bool static_enable = false;
  bool dynamic_enable = false;
  std::string profile_file = "profile.xml";

  // Detection only: detect_only="1" on <policy type="static">.
  bool detect_only = false;

  // The <site> attributes max_connections_per_ip (-1 leaves it out: the
  // program's default) and get_body="allow".
  int max_connections_per_ip = -1;
  bool get_body_allowed = false;
  // The <site> attributes body_limit, body_budget (-1 leaves each out) and
  // body_over_limit (empty leaves it out).
  int64_t body_limit = -1;
  int64_t body_budget = -1;
  std::string body_over_limit;
  // The <site> attribute max_tls_handshakes (-1 leaves it out).
  int max_tls_handshakes = -1;
  // The workers attribute of <site> ("4", "auto"); empty leaves it out: one
  // event loop.
  std::string workers;

  // The <filter> elements inside <policy type="static">, written verbatim.
  // Empty: the method filter of default_method_filter() (GET and POST
  // allowed) and empty buffer, group, file and basic filters.
  std::string static_filters;

  // Elements written verbatim as the last children of <site> (a second
  // <trust> or <dos-protect>, say).
  std::string extra_elements;

  // Files written below the base directory before the start, as
  // (relative path, content): certificates, password files, a profile.
  std::vector<std::pair<std::string, std::string>> files;

  // NAME=value entries added to (or replacing in) the inherited environment,
  // for example "BASTIVO_TRACE=1" or "LD_PRELOAD=...".
  std::vector<std::string> env;
  // Arguments after "--base-dir DIR".
  std::vector<std::string> extra_args;
  // The program; empty: BASTIVO_BINARY_DIR/service/bastivod.
  std::string binary;
  // How long start() waits for the program to listen.
  Millis start_timeout{10000};
  // Where standard error goes (a terminal's name, say); empty:
  // DIR/stderr.txt, which stderr_text() reads.
  std::string stderr_path;
};

// The method filter that allows GET and POST and nothing else.
std::string default_method_filter();

// The text of config.xml for options (in the format the firewall reads).
std::string firewall_config_xml(const FirewallOptions& options);

// One firewall process in its own temporary base directory.
class Firewall {
 public:
  // Chooses the listening port and makes the base directory; starts nothing.
  explicit Firewall(FirewallOptions options = {});
  // Stops the program with SIGTERM if it still runs.
  ~Firewall();
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  // Writes config.xml, the files of the options and the directories
  // logfiles/access and logfiles/attack, then starts
  // "bastivod --base-dir DIR" with standard output and standard error going
  // to DIR/stdout.txt and DIR/stderr.txt, and waits until the banner
  // "started on port" appears or the port accepts. Returns true when it
  // runs; otherwise fails the test with the captured standard error,
  // kills what it started, and returns false.
  bool start();

  // Sends signal to the program, waits up to timeout for it to end, and
  // kills it (SIGKILL, this PID only) if it does not. Returns the exit code,
  // or 128 + the signal number when a signal ended it, or -1 when nothing
  // was started. A second call returns the same status.
  int stop(int signal = SIGINT, Millis timeout = Millis(10000));

  // Whether the program is still running (a finished one is reaped).
  bool running() { return process_.running(); }

  pid_t pid() const { return process_.pid(); }
  // The port clients connect to: tls_port (443 unless given) with SSL, else
  // listen_port.
  uint16_t port() const;
  // The address clients connect to: listen_address when it names one, else
  // 127.0.0.1 (::1 for ::).
  std::string host() const;
  const FirewallOptions& options() const { return options_; }
  const TempDir& dir() const { return dir_; }
  const std::string& base_dir() const { return dir_.path(); }

  std::string config_text() const;  // config.xml as written
  std::string stdout_text() const;
  std::string stderr_text() const;

  // The log files of logfiles/access or logfiles/attack, sorted by name
  // (which is by time of creation), as full paths.
  std::vector<std::string> access_log_files() const;
  std::vector<std::string> attack_log_files() const;
  // All lines of all files of that log, in file-name order.
  std::string access_log() const;
  std::string attack_log() const;
  // Wait until that text holds needle, or timeout passes. Return whether it
  // does. They never fail the test.
  bool wait_for_access_log(std::string_view needle, Millis timeout = Millis(5000)) const;
  bool wait_for_attack_log(std::string_view needle, Millis timeout = Millis(5000)) const;
  bool wait_for_stderr(std::string_view needle, Millis timeout = Millis(5000)) const;
  bool wait_for_stdout(std::string_view needle, Millis timeout = Millis(5000)) const;

 private:
  std::vector<std::string> log_files(const char* kind) const;
  std::string log_text(const char* kind) const;

  FirewallOptions options_;
  TempDir dir_;
  ChildProcess process_;
};

// What run_command saw.
struct CommandResult {
  int status = -1;          // exit code; 128 + signal when a signal ended it; -1 when it could not start
  std::string out;          // standard output
  std::string err;          // standard error
  bool timed_out = false;   // it was killed because timeout passed
};

// Runs argv[0] (searched in PATH) with the given arguments, feeding
// stdin_text to its standard input and collecting both outputs. env entries
// (NAME=value) are added to the inherited environment. On timeout the child
// (and only it) is killed with SIGKILL. Never fails the test.
CommandResult run_command(const std::vector<std::string>& argv, Millis timeout = Millis(30000),
                          std::string_view stdin_text = {}, const std::vector<std::string>& env = {});

// Makes a self-signed certificate for common_name (with subjectAltName
// DNS:localhost and IP:127.0.0.1) and its unencrypted private key, both PEM,
// with the openssl tool. Returns true on success; fails the test otherwise.
bool make_self_signed_certificate(const std::string& certificate_path, const std::string& key_path,
                                  const std::string& common_name = "localhost");

}  // namespace bastivo::test
