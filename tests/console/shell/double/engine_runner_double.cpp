// Stands in for the engine runner until the real one is built: a start or
// stop flips the engine's stop flag (writing "StartService" / "StopService"
// as the real one does) after a short wait, with the busy signals around
// it, so that the window's commands, cursor and lamps can be driven.
#include <QTimer>

#include "console/engine_runner.h"
#include "control/engine_control.h"

namespace bastivo {

namespace {
constexpr int kWaitMs = 50;
}

CEngineRunner::CEngineRunner(QObject* parent) : QObject(parent), service_(nullptr) {}
CEngineRunner::~CEngineRunner() = default;

void CEngineRunner::SetBoxParent(QWidget* window) { box_parent_ = window; }
bool CEngineRunner::IsBusy() const { return busy_; }
bool CEngineRunner::IsServiceInstalled() { return false; }

void CEngineRunner::SetBusy(bool busy) {
  busy_ = busy;
  emit BusyChanged(busy);
}

void CEngineRunner::StartEngine() {
  if (busy_) return;
  SetBusy(true);
  QTimer::singleShot(kWaitMs, this, [this] { BeginEngine(); });
}

void CEngineRunner::BeginEngine() {
  engine_start_service();
  CheckListen();
}

void CEngineRunner::CheckListen() {
  SetBusy(false);
  emit StartFinished(true);
}

void CEngineRunner::StopEngine() {
  if (busy_) return;
  SetBusy(true);
  engine_stop_service();
  QTimer::singleShot(kWaitMs, this, [this] { FinishStop(); });
}

void CEngineRunner::FinishStop() {
  SetBusy(false);
  emit StopFinished(true);
}

}  // namespace bastivo
