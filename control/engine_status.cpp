#include "control/engine_status.h"

#include "control/engine_control.h"
#include "engine/engine.h"
#include "engine/loop_counters.h"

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
  const LoopCounts counts = loop_counts_sum();
  status.connections = static_cast<uint64_t>(counts.connections > 0 ? counts.connections : 0);
  status.accepted = counts.accepted;
  status.refused = counts.refused;
  status.connections_refused = engine_counters.connections_refused.load(std::memory_order_relaxed);
  status.detect_only = run.detect_only.load(std::memory_order_relaxed);
  return status;
}

}  // namespace bastivo
