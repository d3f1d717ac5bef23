#include "console/engine_runner.h"

#include <QTimer>

#include "console/background_service.h"
#include "console/base/message_box.h"
#include "console/startup_texts.h"
#include "control/engine_control.h"
#include "control/engine_status.h"

namespace bastivo {

namespace {

// How often the console looks again for the engine thread's end, or for a
// listener that is still being opened, without holding up the window.
constexpr int kPollMs = 50;
// The engine loop wakes at least once a second; a thread that has not ended
// well after that is waited for in the background by the next start.
constexpr int kThreadEndPolls = 100;
constexpr int kListenPolls = 40;

}  // namespace

CEngineRunner::CEngineRunner(QObject* parent) : QObject(parent), service_(new CBackgroundService(this)) {}

CEngineRunner::~CEngineRunner() = default;

void CEngineRunner::SetBoxParent(QWidget* window) {
  box_parent_ = window;
  service_->SetBoxParent(window);
}

bool CEngineRunner::IsBusy() const { return busy_; }

bool CEngineRunner::IsServiceInstalled() { return service_->IsInstalled(); }

void CEngineRunner::SetBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit BusyChanged(busy);
}

void CEngineRunner::FinishStart(bool ok) {
  SetBusy(false);
  emit StartFinished(ok);
}

void CEngineRunner::FinishStop(bool ok) {
  SetBusy(false);
  emit StopFinished(ok);
}

void CEngineRunner::StartEngine() {
  if (busy_ || engine_is_running()) {
    QMetaObject::invokeMethod(this, [this] { emit StartFinished(false); }, Qt::QueuedConnection);
    return;
  }
  // An engine without a usable certificate would fail every handshake: it
  // is not started (nor the service stopped for it), and the reason shown.
  if (const std::string problem = engine_start_problem(); !problem.empty()) {
    MessageBoxes::Show(box_parent_, BoxIcon::Error, QString::fromLatin1(kApplicationName),
                       MessageCatalog::Text(kStartupCertificateUnusable).arg(QString::fromStdString(problem)));
    QMetaObject::invokeMethod(this, [this] { emit StartFinished(false); }, Qt::QueuedConnection);
    return;
  }
  SetBusy(true);
  if (!service_->IsInstalled()) {
    BeginEngine();
    return;
  }
  service_->Control(false, [this](bool ok, ServiceState) {
    if (!ok) {
      FinishStart(false);
      return;
    }
    // The service's engine needs this long to let go of the port.
    QTimer::singleShot(kServiceStopWaitMs, Qt::PreciseTimer, this, &CEngineRunner::BeginEngine);
  });
}

void CEngineRunner::BeginEngine() {
  if (!engine_thread_start()) {
    FinishStart(false);
    return;
  }
  QTimer::singleShot(kEngineWaitMs, Qt::PreciseTimer, this, [this] { CheckListen(kListenPolls); });
}

void CEngineRunner::CheckListen(int polls_left) {
  const EngineStatus status = engine_status();
  if (status.listen_state == 0 && polls_left > 0 && engine_is_running()) {
    QTimer::singleShot(kPollMs, this, [this, polls_left] { CheckListen(polls_left - 1); });
    return;
  }
  if (status.listen_state >= 0 || !engine_is_running()) {
    FinishStart(engine_is_running());
    return;
  }
  // A dead listener must not look like a running engine: it is stopped at
  // once, so that the lamps and the operation log say what happened while
  // the box says why, and the rest of the stop goes on behind the box.
  const QString reason =
      status.listen_error.empty() ? QStringLiteral("?") : QString::fromStdString(status.listen_error);
  if (!engine_is_running()) {
    FinishStart(false);
  } else {
    engine_stop_service();
    emit EngineStateChanged();
    AfterStopFlag([this](bool) { FinishStart(false); });
  }
  MessageBoxes::Show(box_parent_, BoxIcon::Error, QString::fromLatin1(kApplicationName),
                     MessageCatalog::Text(kStartupListenFailed).arg(status.port).arg(reason));
}

void CEngineRunner::StopEngine() {
  if (busy_ || !engine_is_running()) {
    QMetaObject::invokeMethod(this, [this] { emit StopFinished(false); }, Qt::QueuedConnection);
    return;
  }
  SetBusy(true);
  StopSequence([this](bool ok) { FinishStop(ok); });
}

void CEngineRunner::StopSequence(std::function<void(bool)> done) {
  engine_stop_service();
  AfterStopFlag(std::move(done));
}

void CEngineRunner::AfterStopFlag(std::function<void(bool)> done) {
  QTimer::singleShot(kEngineWaitMs, Qt::PreciseTimer, this, [this, done] {
    AwaitThreadEnd(kThreadEndPolls, [this, done] {
      if (!service_->IsInstalled()) {
        done(true);
        return;
      }
      service_->Control(true, [done](bool ok, ServiceState) { done(ok); });
    });
  });
}

void CEngineRunner::AwaitThreadEnd(int polls_left, std::function<void()> next) {
  // A zero timeout only looks: the GUI thread never waits on the engine.
  if (engine_thread_wait(0) || polls_left <= 0) {
    next();
    return;
  }
  QTimer::singleShot(kPollMs, this, [this, polls_left, next] { AwaitThreadEnd(polls_left - 1, next); });
}

}  // namespace bastivo
