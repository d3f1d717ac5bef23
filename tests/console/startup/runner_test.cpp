// The engine runner: the service interplay, the fixed waits kept without
// freezing the window, and a listener that cannot be opened.
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "console/background_service.h"
#include "console/engine_runner.h"
#include "control/config_access.h"
#include "control/engine_control.h"
#include "control/log_directories.h"
#include "tests/console/startup/service_standin.h"
#include "tests/console/startup/site_fixture.h"
#include "tests/console/startup/startup_tests.h"
#include "tests/console/support/console_test.h"

namespace bastivo {

namespace {

// Counts the event loop's turns while a wait runs: a window that keeps
// painting turns it every few milliseconds.
class Heartbeat {
 public:
  // Each tick measures the time since the one before, so a stalled loop shows as one long gap:
  // ticks at 20, 40 and 440 ms give 400. The first tick only starts the clock, and a stall counts
  // once the next tick has come.
  Heartbeat() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (last_.isValid()) longest_gap_ = qMax(longest_gap_, last_.restart());
      else last_.start();
    });
    timer_.start();
  }
  qint64 LongestGapMs() const { return longest_gap_; }

 private:
  QTimer timer_;
  QElapsedTimer last_;
  qint64 longest_gap_ = 0;
};

// The working directory belongs to the whole process, so it stays changed for the rest of the
// test.
void initialize_site(const test::SiteFixture& site) {
  QVERIFY(QDir::setCurrent(site.Path()));
  QCOMPARE(create_log_directories(site.Path().toStdString()), 0);
  engine_initialize(site.Path().toLocal8Bit().constData());
}

// Starts through runner and waits for its answer, which must be a refusal
// with the engine left stopped.
void expect_start_refused(CEngineRunner& runner) {
  QSignalSpy started(&runner, &CEngineRunner::StartFinished);
  runner.StartEngine();
  QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
  QCOMPARE(started.first().first().toBool(), false);
  QVERIFY(!engine_is_running());
  QVERIFY(!runner.IsBusy());
}

}  // namespace

// Follows one full turn: a start takes over from the service and a stop hands back to it.
// stand_in_bus is declared first because its constructor points DBUS_SYSTEM_BUS_ADDRESS at the
// private bus where the runner has to find the service; it is also destroyed last, after the
// runner.
void StartupTests::startAndStopTakeTurnsWithTheService() {
  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetActiveState(QStringLiteral("active"));
  test::SiteFixture site;
  initialize_site(site);
  test::BoxRecorder boxes;
  CEngineRunner runner;
  QVERIFY(runner.IsServiceInstalled());
  // The spies are attached before StartEngine because BusyChanged comes within that call: it is
  // counted before the event loop has turned.
  QSignalSpy busy(&runner, &CEngineRunner::BusyChanged);
  QSignalSpy started(&runner, &CEngineRunner::StartFinished);
  Heartbeat heartbeat;

  QElapsedTimer clock;
  clock.start();
  runner.StartEngine();
  QVERIFY(runner.IsBusy());
  QCOMPARE(busy.count(), 1);
  // The service is stopped first; the engine waits 2000 ms for it to let
  // go of the port.
  QTRY_COMPARE_WITH_TIMEOUT(standin.ActiveState(), QStringLiteral("inactive"), 5000);
  // 1500 of the 2000 ms are let pass after the service was seen inactive, and the engine must
  // still be down. The other 500 absorb the delay with which the polling above noticed the change.
  QTest::qWait(1500);
  QVERIFY(!engine_is_running());
  QCOMPARE(site.Operations(), QStringList{QStringLiteral("Initial")});
  QTRY_VERIFY_WITH_TIMEOUT(engine_is_running(), 2000);
  QVERIFY(clock.elapsed() >= 2000);
  QVERIFY(runner.IsBusy());
  QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
  // The engine may run from 2000 ms on, but the result comes no sooner than 3000, and the runner
  // is still busy in between.
  QVERIFY(clock.elapsed() >= 3000);
  QCOMPARE(started.first().first().toBool(), true);
  QVERIFY(!runner.IsBusy());
  QVERIFY(site.EngineAnswers());
  QCOMPARE(site.Operations(), (QStringList{QStringLiteral("Initial"), QStringLiteral("StartService")}));

  // A second start while running fails and writes nothing.
  runner.StartEngine();
  QTRY_COMPARE(started.count(), 2);
  QCOMPARE(started.last().first().toBool(), false);

  QSignalSpy stopped(&runner, &CEngineRunner::StopFinished);
  clock.restart();
  runner.StopEngine();
  // No turn of the event loop lies between StopEngine and these checks: the engine is down and
  // StopService recorded when the call returns. Only the report comes later, after at least 1000
  // ms.
  QVERIFY(!engine_is_running());
  QCOMPARE(site.Operations().last(), QStringLiteral("StopService"));
  QVERIFY(runner.IsBusy());
  QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
  QVERIFY(clock.elapsed() >= 1000);
  QCOMPARE(stopped.first().first().toBool(), true);
  // Stopping the console's engine starts the service again.
  QCOMPARE(standin.ActiveState(), QStringLiteral("active"));
  // The first filter keeps LoadUnit, StopUnit and StartUnit, but not the lower-case manage-units
  // of the rights check. The pattern ^St then drops LoadUnit, leaving the two requests in the
  // order they came.
  QCOMPARE(standin.Calls().filter(QStringLiteral("Unit")).filter(QRegularExpression(QStringLiteral("^St"))),
           (QStringList{QStringLiteral("StopUnit"), QStringLiteral("StartUnit")}));
  QVERIFY(boxes.calls().isEmpty());
  // The waits never held the event loop.
  QVERIFY2(heartbeat.LongestGapMs() < 500, qPrintable(QString::number(heartbeat.LongestGapMs())));

  runner.StopEngine();
  QTRY_COMPARE(stopped.count(), 2);
  QCOMPARE(stopped.last().first().toBool(), false);
  // The whole list is compared, so the failed second start and the stop of a stopped engine would
  // show as extra entries had they recorded anything.
  QCOMPARE(site.Operations(),
           (QStringList{QStringLiteral("Initial"), QStringLiteral("StartService"), QStringLiteral("StopService")}));
}

void StartupTests::startRefusedRightsKeepsEngineStopped() {
  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetAuthorized(false);
  test::SiteFixture site;
  initialize_site(site);
  test::BoxRecorder boxes;
  CEngineRunner runner;
  expect_start_refused(runner);
  QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("警告！你必须以管理员权限存取后台服务。")});
  QCOMPARE(standin.ActiveState(), QStringLiteral("active"));
  QCOMPARE(site.Operations(), QStringList{QStringLiteral("Initial")});
}

// With SSL on and a certificate that cannot be used, the engine would fail
// every handshake: Start says which file and why, and starts nothing (nor
// stops the service for it).
void StartupTests::unusableCertificateIsShownAndNothingStarts() {
  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetActiveState(QStringLiteral("active"));
  test::SiteFixture site;
  initialize_site(site);
  const std::string certificate = site.Path().toStdString() + "/ssl/server.crt";
  with_config([&](SiteConfig& config) {
    config.ssl_enable = 1;
    config.server_certificate = certificate;
    config.server_key = site.Path().toStdString() + "/ssl/server.key";
  });
  test::BoxRecorder boxes;
  CEngineRunner runner;
  expect_start_refused(runner);
  QCOMPARE(boxes.calls().size(), 1);
  QCOMPARE(boxes.calls().first().icon, BoxIcon::Error);
  QCOMPARE(boxes.calls().first().text,
           QString::fromUtf8("已启用 SSL，但无法使用证书或私钥：the certificate ") +
               QString::fromStdString(certificate) +
               QString::fromUtf8(" cannot be read: No such file or directory\n引擎没有启动。"));
  QCOMPARE(standin.ActiveState(), QStringLiteral("active"));
  QCOMPARE(site.Operations(), QStringList{QStringLiteral("Initial")});
}

void StartupTests::failedListenIsReportedAndStopped() {
  test::SiteFixture site;
  QTcpServer squatter;
  QVERIFY(squatter.listen(QHostAddress::AnyIPv4, site.Port()));
  initialize_site(site);
  test::BoxRecorder boxes;
  CEngineRunner runner;
  QSignalSpy started(&runner, &CEngineRunner::StartFinished);
  runner.StartEngine();
  QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
  QCOMPARE(started.first().first().toBool(), false);
  // A dead listener is not a running engine.
  QVERIFY(!engine_is_running());
  QCOMPARE(boxes.calls().size(), 1);
  const QString text = boxes.calls().first().text;
  QVERIFY2(text.contains(QString::number(site.Port())), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("in use")), qPrintable(text));
  QCOMPARE(boxes.calls().first().icon, BoxIcon::Error);
  // A start that fails at the listener leaves both entries, unlike one refused for lack of rights,
  // which leaves neither.
  QCOMPARE(site.Operations(),
           (QStringList{QStringLiteral("Initial"), QStringLiteral("StartService"), QStringLiteral("StopService")}));

  // Once the port is free, Start works again.
  squatter.close();
  runner.StartEngine();
  QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
  QCOMPARE(started.last().first().toBool(), true);
  QVERIFY(site.EngineAnswers());
}

}  // namespace bastivo
