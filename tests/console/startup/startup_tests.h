// Start-up and shut-down of the console: the -startnow scan, the autostart
// entry, the base directory, the background service against a stand-in for
// systemd and polkit on a private bus, the engine runner's waits, the
// start-up and shut-down order, the tray, and real bastivo processes.
#pragma once

#include <QMainWindow>
#include <QObject>

namespace bastivo {

class CEngineRunner;

namespace test {

// A main window with CMainDialog's interface and nothing else, so that
// start-up can be run inside the test process.
class StandInWindow : public QMainWindow {
  Q_OBJECT
 public:
  StandInWindow(CEngineRunner* runner, bool may_save, QWidget* parent = nullptr);
  void Initialize();
  void ShowConsole();
  bool MaySave() const { return may_save_; }
  int initialized = 0;

 signals:
  void ExitConfirmed();
  void MinimizeToTray();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool may_save_;
  bool was_maximized_ = true;
};

}  // namespace test

class StartupTests : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanup();

  // startnow_test.cpp
  void startNowScan_data();
  void startNowScan();
  void execArgumentQuoting_data();
  void execArgumentQuoting();
  void autostartEntryGoesToTheFirstWritableDirectory();
  void baseDirectoryChoice();

  // service_test.cpp
  void serviceStateTable_data();
  void serviceStateTable();
  void serviceMissingUnit();
  void serviceRefusedRights();
  void serviceWithoutBus();
  void serviceQuietAtSignal();

  // runner_test.cpp
  void startAndStopTakeTurnsWithTheService();
  void startRefusedRightsKeepsEngineStopped();
  void failedListenIsReportedAndStopped();

  // console_app_test.cpp
  void startupOrderAndShutdownOrder();
  void startupWithoutStartNow();
  void unreadableConfigurationIsNeverSaved();
  void logDirectoryFailureEnds();
  void closeIsHeldDuringAWait();
  void trayThroughSeam();
  void minimiseWithoutTray();
  void sigtermShutsDownInOrder();
};

}  // namespace bastivo
