// Start-up and shut-down of the console: the -startnow scan, the autostart
// entry, the base directory, the background service against a stand-in for
// systemd and polkit on a private bus, the engine runner's waits, the
// start-up and shut-down order with the main window, the tray, and real
// bastivo processes.
#pragma once

#include <QObject>

namespace bastivo {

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
  void unusableCertificateIsShownAndNothingStarts();
  void failedListenIsReportedAndStopped();

  // console_app_test.cpp
  void startupOrderAndShutdownOrder();
  void startupWithoutStartNow();
  void startNowOnATakenPortShowsTheStopWhileItSaysWhy();
  void startupTakesTurnsWithARunningService();
  void unreadableConfigurationIsNeverSaved();
  void logDirectoryFailureEnds();
  void closeIsHeldDuringAWait();
  void heldCloseAsksOnceTheWindowIsUpToDate();
  void trayThroughSeam();
  void trayIconOutlivesItsOwnClickHandler();
  void trayToolTipFollowsADetectOnlyStart();
  void minimiseWithoutTray();
  void sigtermShutsDownInOrder();
  void sigtermWhileABoxIsOpen_data();
  void sigtermWhileABoxIsOpen();

  // process_test.cpp
  void secondCopyRaisesTheFirstAndEnds();
  void realProcessStartsAndStopsOnSigterm();
};

}  // namespace bastivo
