// The background service against the stand-in for systemd and polkit on a
// private bus of each test's own.
#include <QDeadlineTimer>
#include <QTest>

#include "console/background_service.h"
#include "console/startup_texts.h"
#include "tests/console/startup/service_standin.h"
#include "tests/console/startup/startup_tests.h"
#include "tests/console/support/console_test.h"

namespace bastivo {

namespace {

struct ControlResult {
  bool done = false;
  bool ok = false;
  ServiceState state = ServiceState::Other;
};

ControlResult control(CBackgroundService& service, bool start) {
  ControlResult result;
  service.Control(start, [&result](bool ok, ServiceState state) {
    result.done = true;
    result.ok = ok;
    result.state = state;
  });
  // Never answered at once: the caller has returned before the result.
  if (result.done) return {};
  QDeadlineTimer deadline(10000);
  while (!result.done && !deadline.hasExpired()) QTest::qWait(10);
  return result;
}

QStringList controls(const QStringList& calls) {
  QStringList out;
  for (const QString& c : calls) {
    if (c == QLatin1String("StartUnit") || c == QLatin1String("StopUnit")) out << c;
  }
  return out;
}

}  // namespace

void StartupTests::serviceStateTable_data() {
  QTest::addColumn<QString>("active_state");
  QTest::addColumn<bool>("start");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("request");  // what was sent to systemd, "" for nothing
  QTest::addColumn<QString>("after");

  // stopped
  for (const char* state : {"inactive", "failed"}) {
    QTest::addRow("%s start", state) << state << true << true << "StartUnit" << "active";
    QTest::addRow("%s stop", state) << state << false << true << "" << state;
  }
  // stop pending
  QTest::newRow("deactivating start") << "deactivating" << true << true << "StartUnit" << "active";
  QTest::newRow("deactivating stop") << "deactivating" << false << true << "" << "deactivating";
  // running (start pending and running alike)
  for (const char* state : {"activating", "active", "reloading"}) {
    QTest::addRow("%s start", state) << state << true << true << "" << state;
    QTest::addRow("%s stop", state) << state << false << true << "StopUnit" << "inactive";
  }
  // any other value fails both ways and asks nothing
  for (const char* state : {"maintenance", "refreshing", "bogus"}) {
    QTest::addRow("%s start", state) << state << true << false << "" << state;
    QTest::addRow("%s stop", state) << state << false << false << "" << state;
  }
}

void StartupTests::serviceStateTable() {
  QFETCH(QString, active_state);
  QFETCH(bool, start);
  QFETCH(bool, ok);
  QFETCH(QString, request);
  QFETCH(QString, after);

  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetActiveState(active_state);
  test::BoxRecorder boxes;
  CBackgroundService service;
  QVERIFY(service.IsInstalled());
  standin.ClearCalls();

  const ControlResult result = control(service, start);
  QVERIFY(result.done);
  QCOMPARE(result.ok, ok);
  QCOMPARE(result.state, ServiceStateFromActive(active_state));
  QCOMPARE(controls(standin.Calls()), request.isEmpty() ? QStringList() : QStringList{request});
  QCOMPARE(standin.ActiveState(), after);
  // The right to manage units is asked first, with a password prompt
  // allowed.
  QCOMPARE(standin.Calls().value(0), QStringLiteral("CheckAuthorization org.freedesktop.systemd1.manage-units 1"));
  QVERIFY(boxes.calls().isEmpty());
}

void StartupTests::serviceMissingUnit() {
  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetInstalled(false);
  test::BoxRecorder boxes;
  CBackgroundService service;
  QVERIFY(!service.IsInstalled());
  for (bool start : {true, false}) {
    const ControlResult result = control(service, start);
    QVERIFY(result.done);
    QVERIFY(!result.ok);
  }
  QCOMPARE(boxes.texts(), QStringList(2, QString::fromUtf8("警告！后台服务尚未安装。")));
  QCOMPARE(boxes.calls().first().icon, BoxIcon::Error);
  QVERIFY(controls(standin.Calls()).isEmpty());
}

void StartupTests::serviceRefusedRights() {
  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetAuthorized(false);
  standin.SetActiveState(QStringLiteral("active"));
  test::BoxRecorder boxes;
  CBackgroundService service;
  QVERIFY(service.IsInstalled());
  standin.ClearCalls();
  const ControlResult result = control(service, false);
  QVERIFY(result.done);
  QVERIFY(!result.ok);
  QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("警告！你必须以管理员权限存取后台服务。")});
  QCOMPARE(boxes.calls().first().icon, BoxIcon::Error);
  // Nothing went further than the rights check.
  QCOMPARE(standin.Calls().size(), 1);
  QCOMPARE(standin.ActiveState(), QStringLiteral("active"));
}

void StartupTests::serviceWithoutBus() {
  // The isolated desktop's system bus address names a socket that is not
  // there: no systemd, so no service.
  test::BoxRecorder boxes;
  CBackgroundService service;
  QVERIFY(!service.IsInstalled());
  const ControlResult result = control(service, true);
  QVERIFY(result.done);
  QVERIFY(!result.ok);
  QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("警告！后台服务尚未安装。")});

  // A bus without systemd on it is the same.
  test::PrivateSystemBus bus;
  CBackgroundService on_empty_bus;
  QVERIFY(!on_empty_bus.IsInstalled());
}

void StartupTests::serviceQuietAtSignal() {
  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetActiveState(QStringLiteral("inactive"));
  CBackgroundService service;
  service.SetInteractive(false);
  const ControlResult result = control(service, true);
  QVERIFY(result.ok);
  // Nobody is there to answer a password prompt.
  QCOMPARE(standin.Calls().value(0), QStringLiteral("CheckAuthorization org.freedesktop.systemd1.manage-units 0"));
  QCOMPARE(standin.ActiveState(), QStringLiteral("active"));

  // Nor a box: a refusal is written to standard error, and the call ends.
  standin.SetAuthorized(false);
  test::BoxRecorder boxes;
  const ControlResult refused = control(service, false);
  QVERIFY(refused.done);
  QVERIFY(!refused.ok);
  QVERIFY(boxes.calls().isEmpty());
  QCOMPARE(standin.ActiveState(), QStringLiteral("active"));
}

}  // namespace bastivo
