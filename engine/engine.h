// The proxy engine: one thread, one readiness loop over every socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace bastivo {

struct Connection;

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

}  // namespace bastivo
