// The proxy engine: one thread, one readiness loop over every socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "config/listen_plan.h"

struct ssl_ctx_st;

namespace bastivo {

struct Connection;
struct SiteConfig;

// Nonzero while the engine is stopped or asked to stop; the loop reads it
// once per pass, so it notices a change within about a second.
extern std::atomic<int> stop_flag;

// The engine thread's procedure. Runs the loop until stop_flag is set and
// returns 0. Connections still open when it returns are kept and served again
// by the next run. Returns -1 at once, having said why on standard error,
// when the readiness set cannot be made.
int engine_main();

// Releases every connection the engine still holds (end of the process).
void engine_release_connections();

// What the current or last run of the engine publishes for a window,
// readable from any thread without a lock. engine_main starts every run
// with it afresh (and the loops' counts of traffic, loop_counters.h);
// connections carry over between runs, so what counts them is not part of
// it.
struct EngineRun {
  // 0 before the run has opened its listener and once it has closed it
  // again, 1 while it listens, -1 when the listening socket could not be
  // opened (listen_error() then says why).
  std::atomic<int> listen_state{0};
  // 1 from the moment the loop began the drain that engine_drain asked for.
  std::atomic<int> draining{0};
  std::atomic<uint16_t> port{0};         // the port the run listens on
  std::atomic<bool> detect_only{false};  // the run only detects

  // Why the run could not open its listener (empty while it listens).
  // Written once per run, before listen_state turns -1.
  std::string listen_error() const;
  void set_listen_error(std::string text);

  // Makes the record that of a new run on port.
  void start(uint16_t port, bool detect_only);

 private:
  mutable std::mutex error_lock_;
  std::string listen_error_;
};

// The current or last run.
EngineRun& engine_run();

// What the engine publishes over the life of the process, readable from any
// thread without a lock.
struct EngineCounters {
  // Connections closed at once because their address held as many as it
  // may (max_connections_per_ip).
  std::atomic<uint64_t> connections_refused{0};
};
extern EngineCounters engine_counters;

// Asks the engine to reopen its access and attack logs at the paths they
// name, as after a rotation by another program (logrotate moved the files
// away): the loop does it at its next pass, so it is safe to call from a
// signal handler.
void engine_reopen_logs();

// A configuration read anew while the engine runs, with what it needs of
// the engine made ready beside it, off the loop.
struct EngineReload {
  EngineReload();
  ~EngineReload();  // closes and frees whatever it still holds
  EngineReload(const EngineReload&) = delete;
  EngineReload& operator=(const EngineReload&) = delete;

  // Read and checked as a start reads it, by a record of the caller's that
  // no other thread reaches. Once the engine has taken the reload, it holds
  // the previous rules and texts instead, to be freed off the loop.
  std::unique_ptr<SiteConfig> config;
  int ttl = 5;  // the idle timeout the file gives
  // Made by engine_reload_prepare.
  ListenPlan plan;             // where the engine is to listen
  int port = 0;                // the first port of the plan (HTTPS with TLS on)
  // The plan's sockets for each event loop, opened when it is not the plan
  // in force (and with several loops, the name that keeps the first port
  // the process's).
  std::vector<std::vector<int>> listeners;
  int guard = -1;
  std::vector<IpAddress> backend;  // what the backend's name resolved to (empty: none is named)
  ssl_ctx_st* tls = nullptr;   // with TLS on: the server context of the new files
  // Set when taken: the operation log has another path now.
  bool system_log_moved = false;
};

// Readies reload on the calling thread: its listen plan is made (as at a
// start), a backend host name resolved, with TLS on the server context
// made from its certificate and key, and a plan other than the one in force
// bound and listened on. Returns 0, or -1 with reason set (a bad listen
// address, a name that does not resolve, files that cannot be used, an
// address or port that cannot be bound), nothing of the engine's touched.
int engine_reload_prepare(EngineReload& reload, std::string& reason);

// The addresses the engine connects to while config's site_host (an IPv6
// address or a host name) names the backend, in the resolver's order;
// none while site_ip does. May wait on the resolver: never called on the
// loop. Returns false with why set when the name does not resolve.
bool engine_resolve_backend(const SiteConfig& config, std::vector<IpAddress>& addresses, std::string& why);

// Where plan listens, as the diagnostics say it: "port 80" for one port of
// every IPv4 address, else each socket's place ("[::1]:443 (HTTPS),
// [::1]:80 (redirected to HTTPS)").
std::string engine_listen_places(const ListenPlan& plan);

// Hands reload to the running engine, which takes it in at the start of its
// next pass, under the configuration's lock: requests from then on meet the
// new rules, limits, logs and certificate; requests and connections under
// way go on untouched; the DoS table, the counts of requests each rule
// refused and the learned profile stay. New listeners replace the old ones
// after the clients queued on the old ones are accepted. Waits up to
// timeout_ms; returns true when taken (reload.config then holds the
// previous rules), false when the engine does not run, stops, or did not
// take it in time (nothing changed).
bool engine_reload(EngineReload& reload, int timeout_ms);

// Asks the running engine to stop the way a service stops: it listens no
// more, closes its connections that wait for a request at once, lets the
// requests in flight finish for up to the configuration's drain_seconds,
// closes what is left and ends its loop (engine_main returns; the stop flag
// stays as it was). Safe to call from a signal handler.
void engine_drain();

}  // namespace bastivo
