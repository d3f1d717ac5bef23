// Real bastivo processes, each with its own desktop directories: two copies
// meeting through the single-instance guard, and a start with -startnow
// ended by SIGTERM.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/console/startup/site_fixture.h"
#include "tests/console/startup/startup_tests.h"
#include "tests/console/support/console_test.h"

namespace bastivo {

namespace {

QString program() { return QStringLiteral(BASTIVO_BINARY_DIR "/console/bastivo"); }

// The isolated desktop of the test program with a runtime directory of the
// test's own, the offscreen platform and trace lines on.
QProcessEnvironment desktop(const QString& runtime_dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("BASTIVO_TRACE"), QStringLiteral("1"));
  return env;
}

bool wait_for_text(QProcess& process, QByteArray& seen, const QByteArray& text, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!seen.contains(text)) {
    if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return false;
    process.waitForReadyRead(50);
    seen += process.readAllStandardError();
  }
  return true;
}

void end(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(3000);
  }
}

}  // namespace

void StartupTests::secondCopyRaisesTheFirstAndEnds() {
  QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  test::SiteFixture site;
  const QStringList arguments{QStringLiteral("--no-splash"), QStringLiteral("--base-dir"), site.Path()};

  QProcess first;
  first.setProcessEnvironment(desktop(runtime.path()));
  first.start(program(), arguments);
  QByteArray first_err;
  QVERIFY2(wait_for_text(first, first_err, "console: window ready", 10000), first_err.constData());
  // Both in the runtime directory, at absolute paths.
  QVERIFY(QFile::exists(runtime.filePath(QStringLiteral("bastivo.lock"))));
  QVERIFY(QFileInfo(runtime.filePath(QStringLiteral("bastivo.socket"))).exists());

  QProcess second;
  second.setProcessEnvironment(desktop(runtime.path()));
  second.start(program(), arguments);
  QVERIFY(second.waitForFinished(10000));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  // It made no window and no engine: the log has the first copy's lines only.
  QVERIFY(!second.readAllStandardError().contains("window ready"));
  QVERIFY2(wait_for_text(first, first_err, "a later copy asked to come forward: raised", 5000), first_err.constData());
  QCOMPARE(site.Operations(), QStringList{QStringLiteral("Initial")});

  end(first);
  QCOMPARE(first.exitCode(), 0);
  QCOMPARE(site.Operations(), (QStringList{QStringLiteral("Initial"), QStringLiteral("Quit")}));

  // Once the first has ended, the next copy starts as the only one.
  QProcess third;
  third.setProcessEnvironment(desktop(runtime.path()));
  third.start(program(), arguments);
  QByteArray third_err;
  QVERIFY2(wait_for_text(third, third_err, "console: window ready", 10000), third_err.constData());
  end(third);
}

void StartupTests::realProcessStartsAndStopsOnSigterm() {
  QTemporaryDir runtime;
  test::SiteFixture site;
  QProcess console;
  console.setProcessEnvironment(desktop(runtime.path()));
  console.start(program(), {QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()});
  QByteArray err;
  QVERIFY2(wait_for_text(console, err, "console: window ready", 10000), err.constData());
  QTRY_VERIFY_WITH_TIMEOUT(site.EngineAnswers(), 10000);
  QCOMPARE(site.Operations(), (QStringList{QStringLiteral("Initial"), QStringLiteral("StartService")}));
  // The autostart entry of this start, in the isolated first config dir.
  QFile entry(qEnvironmentVariable("XDG_CONFIG_DIRS") + QStringLiteral("/autostart/bastivo.desktop"));
  QVERIFY(entry.open(QIODevice::ReadOnly));
  QVERIFY(entry.readAll().contains("\nExec=" + program().toUtf8() + " -startnow --base-dir " + site.Path().toUtf8() + "\n"));

  ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
  QVERIFY(console.waitForFinished(10000));
  QCOMPARE(console.exitStatus(), QProcess::NormalExit);
  QCOMPARE(console.exitCode(), 0);
  QCOMPARE(site.Operations(), (QStringList{QStringLiteral("Initial"), QStringLiteral("StartService"),
                                           QStringLiteral("StopService"), QStringLiteral("Quit")}));
  QVERIFY(!site.EngineAnswers());
}

}  // namespace bastivo
