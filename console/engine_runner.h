// Starts and stops the engine thread with the background service taking
// turns, keeping the window painting through the fixed waits.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace bastivo {

class CBackgroundService;

class CEngineRunner : public QObject {
  Q_OBJECT
 public:
  explicit CEngineRunner(QObject* parent = nullptr);
  ~CEngineRunner() override;

  void SetBoxParent(QWidget* window);  // owner of the warnings it shows
  bool IsBusy() const;                 // one of the fixed waits is running
  bool IsServiceInstalled();

  // Returns at once; the background service is stopped first (then 2000 ms),
  // the engine started (then 1000 ms); a failed listen stops it at once
  // (EngineStateChanged), then says why; then StartFinished.
  void StartEngine();
  // Returns at once; the engine stopped (then 1000 ms), the background
  // service started again when installed; then StopFinished.
  void StopEngine();

  // The service the runner takes turns with; shut-down at SIGTERM makes it
  // non-interactive.
  CBackgroundService* Service() const { return service_; }

  // The fixed waits, in milliseconds (the defaults are 2000 and 1000).
  static constexpr int kServiceStopWaitMs = 2000;
  static constexpr int kEngineWaitMs = 1000;

 signals:
  void BusyChanged(bool busy);
  void StartFinished(bool ok);
  void StopFinished(bool ok);
  // The runner itself stopped the engine (its listener could not be
  // opened) before StartFinished: the lamps follow at once.
  void EngineStateChanged();

 private:
  void SetBusy(bool busy);
  void BeginEngine();
  void CheckListen(int polls_left);
  // Stops the running engine: the flag, the 1000 ms wait, the thread's end
  // awaited without blocking, then the service started again when installed.
  void StopSequence(std::function<void(bool)> done);
  // The rest of a stop once the flag is set.
  void AfterStopFlag(std::function<void(bool)> done);
  void AwaitThreadEnd(int polls_left, std::function<void()> next);
  void FinishStart(bool ok);
  void FinishStop(bool ok);

  CBackgroundService* service_;
  QPointer<QWidget> box_parent_;
  bool busy_ = false;
};

}  // namespace bastivo
