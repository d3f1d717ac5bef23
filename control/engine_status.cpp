#include "control/engine_status.h"

#include "control/engine_control.h"
#include "engine/engine.h"

namespace bastivo {

EngineStatus engine_status() {
  EngineStatus status;
  status.running = engine_is_running();
  status.listen_state = engine_listen_state.load();
  status.port = engine_counters.port.load(std::memory_order_relaxed);
  // The reason is written before the state turns -1, so a state of -1 read
  // above always comes with its reason.
  if (status.listen_state < 0) status.listen_error = engine_listen_error();
  status.connections = engine_counters.connections.load(std::memory_order_relaxed);
  status.accepted = engine_counters.accepted.load(std::memory_order_relaxed);
  status.refused = engine_counters.refused.load(std::memory_order_relaxed);
  status.connections_refused = engine_counters.connections_refused.load(std::memory_order_relaxed);
  status.detect_only = engine_counters.detect_only.load(std::memory_order_relaxed);
  return status;
}

}  // namespace bastivo
