// What a window shows of the engine, safe to read from any thread at any
// time (the engine publishes it with atomics; nothing here takes a lock on
// the engine's path).
#pragma once

#include <cstdint>
#include <string>

namespace bastivo {

struct EngineStatus {
  bool running = false;  // the stop flag is clear
  // 0 before a run has opened its listener, 1 while it listens, -1 when
  // opening it failed (listen_error says why).
  int listen_state = 0;
  uint16_t port = 0;  // the port the current or last run listens on
  std::string listen_error;
  uint64_t connections = 0;  // open now
  uint64_t accepted = 0;     // requests since the engine last started
  uint64_t refused = 0;
  // Connections turned away because their address held its limit.
  uint64_t connections_refused = 0;
  // The current or last run only detects: requests that break a rule are
  // logged as attacks and passed on (config.xml's detect_only).
  bool detect_only = false;
};

EngineStatus engine_status();

}  // namespace bastivo
