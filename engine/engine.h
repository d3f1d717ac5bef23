// The proxy engine: one thread, one readiness loop over every socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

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

// 0 before a run has opened its listener, 1 while it listens, -1 when the
// listening socket could not be opened.
extern std::atomic<int> engine_listen_state;

// What the engine publishes of a run for a window, readable from any thread
// without a lock. The counts of traffic are the loops' (loop_counters.h):
// counts of requests are reset when a run starts; connections carry over
// between runs, so their count does not.
struct EngineCounters {
  // Connections closed at once because their address held as many as it
  // may (max_connections_per_ip); counted over the life of the process.
  std::atomic<uint64_t> connections_refused{0};
  std::atomic<uint16_t> port{0};         // the port the current or last run listens on
  std::atomic<bool> detect_only{false};  // the current or last run only detects
};
extern EngineCounters engine_counters;

// Asks the engine to reopen its access and attack logs at the paths they
// name, as after a rotation by another program (logrotate moved the files
// away): the loop does it at its next pass, so it is safe to call from a
// signal handler.
void engine_reopen_logs();

// Why the current or last run could not open its listener (empty while it
// listens). Written once per run, before engine_listen_state turns -1.
std::string engine_listen_error();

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
  int port = 0;           // where the engine is to listen
  int listener = -1;      // opened on port when it is not the port in use now
  ssl_ctx_st* tls = nullptr;  // with TLS on: the server context of the new files
  // Set when taken: the operation log has another path now.
  bool system_log_moved = false;
};

// Readies reload on the calling thread: with TLS on, its listening port
// becomes 443 (as at a start) and the server context is made from its
// certificate and key; a port other than the one in use is bound and
// listened on. Returns 0, or -1 with reason set (the files cannot be used,
// the port cannot be bound), nothing of the engine's touched.
int engine_reload_prepare(EngineReload& reload, std::string& reason);

// Hands reload to the running engine, which takes it in at the start of its
// next pass, under the configuration's lock: requests from then on meet the
// new rules, limits, logs and certificate; requests and connections under
// way go on untouched; the DoS table, the counts of requests each rule
// refused and the learned profile stay. A new listener replaces the old one
// after the clients queued on the old one are accepted. Waits up to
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

// 1 from the moment the loop began the drain that engine_drain asked for.
extern std::atomic<int> engine_draining;

}  // namespace bastivo
