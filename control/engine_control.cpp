#include "control/engine_control.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "config/config_xml.h"
#include "config/xml_file.h"
#include "config/profile.h"
#include "config/site_config.h"
#include "control/metrics_server.h"
#include "control/operation_log.h"
#include "control/site_check.h"
#include "engine/engine.h"
#include "engine/log_message.h"
#include "engine/request_logs.h"

namespace bastivo {

namespace {

// How long engine_quit waits for the engine thread to end.
constexpr int kQuitWaitMs = 5000;
// How long a reload waits for the loop to take it: a pass takes at most
// about a second.
constexpr int kReloadWaitMs = 5000;

// The engine thread and whether it has returned. The console thread owns
// these; the engine thread only reports its end.
struct EngineThread {
  std::thread thread;
  std::mutex lock;
  std::condition_variable ended_signal;
  bool ended = true;
};

EngineThread& engine_thread() {
  static EngineThread state;
  return state;
}

// Why config.xml could not be used at the last engine_initialize, or empty.
std::string& load_problem() {
  static std::string problem;
  return problem;
}

ConfigReport& load_report() {
  static ConfigReport report;
  return report;
}

// Once per start: what saves that were interrupted left beside the file at
// path, removed or named.
void sweep_leftovers(const std::string& path) {
  for (const std::string& line : save_leftover_lines(sweep_save_leftovers(path))) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

int engine_initialize(const char* base_dir, const std::atomic<int>* interrupt) {
  stop_flag.store(1);
  SiteConfig& config = site_config();
  config_init(&config, base_dir);
  ConfigReport& report = load_report();
  report = ConfigReport{};
  report.interrupt = interrupt;
  const int loaded = config_load("config.xml", config, &load_problem(), &report);
  report.interrupt = nullptr;
  print_findings(report.findings, stderr);
  if (loaded == -2) return -2;
  std::string config_path;
  std::string profile;
  {
    std::lock_guard lock(config.mutex);
    config_path = config.config_path;
    profile = config.profile_file;
  }
  sweep_leftovers(config_path);
  if (!profile.empty()) sweep_leftovers(profile);
  std::fflush(stderr);
  profile_load(profile.c_str(), config);
  write_operation_entry("Initial");
  return 0;
}

const std::vector<ConfigFinding>& engine_load_findings() { return load_report().findings; }

void engine_start_service() {
  stop_flag.store(0);
  write_operation_entry("StartService");
}

void engine_stop_service() {
  stop_flag.store(1);
  write_operation_entry("StopService");
}

const std::string& engine_load_problem() { return load_problem(); }

bool engine_is_running() { return stop_flag.load() == 0; }

bool engine_thread_wait(int timeout_ms) {
  EngineThread& t = engine_thread();
  {
    std::unique_lock lock(t.lock);
    if (!t.ended_signal.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return t.ended; })) {
      return false;
    }
  }
  if (t.thread.joinable()) t.thread.join();
  return true;
}

bool engine_thread_start() {
  if (engine_is_running()) return false;
  EngineThread& t = engine_thread();
  // A previous run that was told to stop has ended or ends within a second.
  if (t.thread.joinable() && !engine_thread_wait(5000)) return false;
  engine_start_service();
  {
    std::lock_guard lock(t.lock);
    t.ended = false;
  }
  // Before the thread, whose end stops it again, however soon that comes.
  metrics_server_for_run();
  try {
    t.thread = std::thread([&t] {
      engine_main();
      // The figures are served while the engine runs, by whichever program
      // runs it: the console and the service take turns on the one port.
      metrics_server_stop();
      std::lock_guard lock(t.lock);
      t.ended = true;
      t.ended_signal.notify_all();
    });
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(t.lock);
      t.ended = true;
    }
    metrics_server_stop();
    engine_stop_service();
    return false;
  }
  return true;
}

bool engine_thread_stop(int timeout_ms) {
  if (!engine_is_running()) return false;
  engine_stop_service();
  return engine_thread_wait(timeout_ms);
}

namespace {

std::string base_dir_of_record() {
  SiteConfig& config = site_config();
  std::lock_guard lock(config.mutex);
  return config.base_dir;
}

// The reason a reload keeps the configuration in force, said once.
bool keep_in_force(const std::string& path, const std::string& reason) {
  log_message(1, "reload: %s: %s; the configuration in force is kept", path.c_str(), reason.c_str());
  return false;
}

}  // namespace

bool engine_reload_configuration(const std::function<void(SiteConfig&)>& adjust) {
  EngineReload reload;
  reload.config = std::make_unique<SiteConfig>();
  SiteCheck check;
  read_site_aside(base_dir_of_record(), *reload.config, check);
  if (!check.problem.empty()) return keep_in_force(check.path, "it cannot be used: " + check.problem);
  if (!check.needs.empty()) return keep_in_force(check.path, check.needs.front().message);
  for (const ConfigFinding& f : check.findings) {
    if (f.severity == ConfigFinding::Severity::error) return keep_in_force(check.path, f.message);
  }
  // Written as they are, not as diagnostics: a file with many of them must
  // not have them held back as repeats.
  for (const ConfigFinding& f : check.findings) std::fprintf(stderr, "reload: %s\n", finding_text(f).c_str());
  std::fflush(stderr);
  // A file without a ttl means the default, as it would at a start.
  reload.ttl = check.ttl != 0 ? check.ttl : kDefaultTtl;
  if (adjust) adjust(*reload.config);
  std::string reason;
  if (engine_reload_prepare(reload, reason) != 0) return keep_in_force(check.path, reason);
  if (!engine_reload(reload, kReloadWaitMs)) {
    return keep_in_force(check.path, "the engine is not running or did not take it in");
  }
  // The next operation log entry goes to the file the new configuration names.
  if (reload.system_log_moved) operation_log_close();
  // The figures follow <metrics> as it now reads.
  metrics_server_for_run();
  log_message(1, "reload: %s is in force, listening on %s", check.path.c_str(),
              engine_listen_places(reload.plan).c_str());
  // reload.config, with the previous rules, is freed here, off the loop.
  return true;
}

std::string engine_start_problem() {
  std::vector<ConfigFinding> needs;
  // Only the certificate counts here: a backend name is not resolved on the
  // console's thread.
  check_site_needs(site_config(), needs, false);
  for (const ConfigFinding& f : needs) {
    if (f.element == "ssl") return f.message;
  }
  return {};
}

std::vector<std::string> engine_check_saved_configuration() {
  SiteConfig scratch;
  SiteCheck check;
  read_site_aside(base_dir_of_record(), scratch, check);
  std::lock_guard lock(scratch.mutex);
  config_free(&scratch);
  return check_lines(check);
}

void engine_quit() {
  if (engine_is_running()) engine_thread_stop();
  write_operation_entry("Quit");
  // The configuration is freed below: the engine thread must have ended. A
  // pass takes at most about a second; a thread that has not ended by far
  // later is stuck, and freeing what it still uses would crash it or worse,
  // so the process ends here instead, saying so.
  EngineThread& t = engine_thread();
  if (t.thread.joinable()) {
    stop_flag.store(1);
    if (!engine_thread_wait(kQuitWaitMs)) {
      std::fprintf(stderr,
                   "engine_quit: the engine thread has not ended within %d s; ending the process without "
                   "freeing what it uses\n",
                   kQuitWaitMs / 1000);
      std::_Exit(1);
    }
  }
  // Connections first: lines of the combined or JSON access log that wait
  // for an answer are written as they close, into the files still open.
  engine_release_connections();
  // The counts of diagnostics held back are the last word of the run.
  log_message_flush();
  request_logs_close();
  operation_log_close();
  SiteConfig& config = site_config();
  std::lock_guard lock(config.mutex);
  config_free(&config);
}

}  // namespace bastivo
