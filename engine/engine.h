// The proxy engine: one thread, one readiness loop over every socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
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

// What the current or last run of the engine publishes for a window,
// readable from any thread without a lock. engine_main starts every run
// with it afresh; connections carry over between runs, so what counts them
// is not part of it (EngineCounters).
struct EngineRun {
  // 0 before the run has opened its listener and once it has closed it
  // again, 1 while it listens, -1 when the listening socket could not be
  // opened (listen_error() then says why).
  std::atomic<int> listen_state{0};
  std::atomic<uint16_t> port{0};         // the port the run listens on
  std::atomic<bool> detect_only{false};  // the run only detects
  std::atomic<uint64_t> accepted{0};     // requests that passed the checks
  std::atomic<uint64_t> refused{0};      // requests the checks refused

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
  std::atomic<uint64_t> connections{0};  // open now
  // Connections closed at once because their address held as many as it
  // may (max_connections_per_ip).
  std::atomic<uint64_t> connections_refused{0};
};
extern EngineCounters engine_counters;

}  // namespace bastivo
