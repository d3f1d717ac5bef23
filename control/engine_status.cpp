#include "control/engine_status.h"

#include "control/engine_control.h"
#include "engine/engine.h"

namespace bastivo {

EngineStatus engine_status() {
  EngineStatus status;
  const EngineRun& run = engine_run();
  status.running = engine_is_running();
  status.listen_state = run.listen_state.load();
  status.port = run.port.load(std::memory_order_relaxed);
  // The reason is written before the state turns -1, so a state of -1 read
  // above always comes with its reason.
  if (status.listen_state < 0) status.listen_error = run.listen_error();
  status.connections = engine_counters.connections.load(std::memory_order_relaxed);
  status.accepted = run.accepted.load(std::memory_order_relaxed);
  status.refused = run.refused.load(std::memory_order_relaxed);
  status.connections_refused = engine_counters.connections_refused.load(std::memory_order_relaxed);
  status.detect_only = run.detect_only.load(std::memory_order_relaxed);
  return status;
}

}  // namespace bastivo
