// The -startnow scan, the autostart entry and the base directory choice.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "config/site_config.h"
#include "console/autostart.h"
#include "console/base_dir.h"
#include "console/console_app.h"
#include "tests/console/startup/startup_tests.h"
#include "tests/console/support/console_test.h"

namespace bastivo {

void StartupTests::startNowScan_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("start_now");
  QTest::newRow("absent") << "" << false;
  QTest::newRow("plain") << "-startnow" << true;
  QTest::newRow("capitals") << "-STARTNOW" << true;
  QTest::newRow("mixed case after blanks") << "   \t -StartNow" << true;
  QTest::newRow("glued to the end of a word") << "foo-startnow" << true;
  QTest::newRow("glued on both sides") << "x-startnowy" << true;
  QTest::newRow("after other options") << "--base-dir /srv/site -startnow" << true;
  QTest::newRow("inside a path") << "--base-dir /srv/a-startnow-b" << true;
  QTest::newRow("twice") << "-startnow -startnow" << true;
  QTest::newRow("one letter short") << "-startno" << false;
  QTest::newRow("broken by a blank") << "-start now" << false;
  QTest::newRow("double dash") << "--startnow" << true;
  QTest::newRow("without dash") << "startnow" << false;
  QTest::newRow("cut at the end") << "abc -startno" << false;
}

void StartupTests::startNowScan() {
  QFETCH(QString, line);
  QFETCH(bool, start_now);
  QCOMPARE(ScanStartNow(line), start_now);
}

void StartupTests::execArgumentQuoting_data() {
  QTest::addColumn<QString>("argument");
  QTest::addColumn<QString>("exec");
  QTest::newRow("plain path") << "/usr/bin/bastivo" << "/usr/bin/bastivo";
  QTest::newRow("option") << "-startnow" << "-startnow";
  QTest::newRow("blank") << "/srv/my site" << "\"/srv/my site\"";
  QTest::newRow("double quote") << "/srv/a\"b" << "\"/srv/a\\\\\"b\"";
  QTest::newRow("dollar and backquote") << "/srv/$x`y`" << "\"/srv/\\\\$x\\\\`y\\\\`\"";
  QTest::newRow("backslash takes four") << "/srv/a\\b" << "\"/srv/a\\\\\\\\b\"";
  QTest::newRow("percent doubled") << "/srv/100%" << "/srv/100%%";
  QTest::newRow("single quote quoted") << "/srv/it's" << "\"/srv/it's\"";
  QTest::newRow("empty") << "" << "\"\"";
  QTest::newRow("newline escaped") << "/srv/a\nb" << "\"/srv/a\\nb\"";
  QTest::newRow("hash and semicolon") << "/srv/#1;2" << "\"/srv/#1;2\"";
  QTest::newRow("unicode kept") << QString::fromUtf8("/srv/站点") << QString::fromUtf8("/srv/站点");
}

void StartupTests::execArgumentQuoting() {
  QFETCH(QString, argument);
  QFETCH(QString, exec);
  QCOMPARE(DesktopExecArgument(argument), exec);
}

void StartupTests::autostartEntryGoesToTheFirstWritableDirectory() {
  const QString root = test::DesktopRoot();
  const QString system_dir = root + QStringLiteral("/config-dirs");
  const QByteArray saved_dirs = qgetenv("XDG_CONFIG_DIRS");
  qputenv("XDG_CONFIG_DIRS", (system_dir + QStringLiteral(":/etc/xdg")).toUtf8());

  const QString written = RegisterAutorun(QStringLiteral("/opt/bastivo/bin/bastivo"), QStringLiteral("/srv/my site"));
  QCOMPARE(written, system_dir + QStringLiteral("/autostart/bastivo.desktop"));
  QFile entry(written);
  QVERIFY(entry.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
  QVERIFY(lines.contains(QStringLiteral("[Desktop Entry]")));
  QVERIFY(lines.contains(QStringLiteral("Type=Application")));
  QVERIFY(lines.contains(QStringLiteral("Name=Bastivo")));
  QVERIFY(lines.contains(QStringLiteral("Exec=/opt/bastivo/bin/bastivo -startnow --base-dir \"/srv/my site\"")));
  QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
  entry.close();

  // Written again at the next start, now without a base directory option.
  RegisterAutorun(QStringLiteral("/opt/bastivo/bin/bastivo"), QString());
  QVERIFY(entry.open(QIODevice::ReadOnly));
  QVERIFY(QString::fromUtf8(entry.readAll()).contains(QStringLiteral("\nExec=/opt/bastivo/bin/bastivo -startnow\n")));
  entry.close();

  // A first directory that cannot take the entry (a file stands where its
  // autostart directory would be made): the user's own directory instead.
  QTemporaryDir blocked;
  QFile plug(blocked.filePath(QStringLiteral("autostart")));
  QVERIFY(plug.open(QIODevice::WriteOnly));
  plug.close();
  qputenv("XDG_CONFIG_DIRS", blocked.path().toUtf8());
  const QString user_entry = RegisterAutorun(QStringLiteral("/usr/bin/bastivo"), QString());
  QCOMPARE(user_entry, qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/bastivo.desktop"));
  QVERIFY(QFile::exists(user_entry));

  // Unset, the first directory is /etc/xdg (not written here: a file would
  // land on the machine).
  qunsetenv("XDG_CONFIG_DIRS");
  QCOMPARE(AutostartDirectories().first(), QStringLiteral("/etc/xdg/autostart"));
  qputenv("XDG_CONFIG_DIRS", saved_dirs);
  QFile::remove(written);
  QFile::remove(user_entry);
}

void StartupTests::baseDirectoryChoice() {
  QTemporaryDir program, service, given, user_root, defaults;
  const QString default_config = defaults.filePath(QStringLiteral("config.xml"));
  {
    QFile f(default_config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><site name=\"default\"/>\n");
  }
  BaseDirInputs inputs;
  inputs.program_dir = program.path();
  inputs.service_dir = service.path();
  inputs.user_dir = user_root.filePath(QStringLiteral("bastivo"));
  inputs.default_configs = {QStringLiteral("/nonexistent/config.xml"), default_config};

  // Nothing else applies: the per-user directory, made (seed_configuration
  // gives it a config.xml).
  BaseDirChoice choice = ChooseBaseDir(inputs);
  QCOMPARE(choice.path, inputs.user_dir);
  QVERIFY(choice.problem.isEmpty());
  QVERIFY(QFileInfo(inputs.user_dir).isDir());

  // The service is installed: its directory.
  inputs.service_installed = true;
  choice = ChooseBaseDir(inputs);
  QCOMPARE(choice.path, service.path());
  QVERIFY(choice.problem.isEmpty());
  // ... which must exist to be used; the problem is told, not hidden.
  inputs.service_dir = service.filePath(QStringLiteral("missing"));
  choice = ChooseBaseDir(inputs);
  QVERIFY(!choice.problem.isEmpty());
  QVERIFY(!choice.fatal);

  // The program's directory wins once it holds config.xml.
  QVERIFY(QFile::copy(default_config, program.filePath(QStringLiteral("config.xml"))));
  choice = ChooseBaseDir(inputs);
  QCOMPARE(choice.path, program.path());

  // --base-dir wins over everything and is made when missing.
  inputs.option = given.filePath(QStringLiteral("site/a"));
  choice = ChooseBaseDir(inputs);
  QCOMPARE(choice.path, given.filePath(QStringLiteral("site/a")));
  QVERIFY(QFileInfo(choice.path).isDir());
  QVERIFY(!choice.fatal);

  // A --base-dir that cannot be made is fatal.
  inputs.option = default_config + QStringLiteral("/below-a-file");
  choice = ChooseBaseDir(inputs);
  QVERIFY(choice.fatal);

  // One so long that the log paths below it would be cut is refused before
  // anything is made, and the box says how long it may be.
  inputs.option = given.filePath(QString(230, QLatin1Char('d')));
  choice = ChooseBaseDir(inputs);
  QVERIFY(choice.fatal);
  QVERIFY(!QFileInfo::exists(inputs.option));
  QVERIFY2(choice.problem.contains(QString::number(kBaseDirMax)), qPrintable(choice.problem));

  QCOMPARE(BaseDirOption({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), QStringLiteral("/x")}),
           QStringLiteral("/x"));
  QCOMPARE(BaseDirOption({QStringLiteral("--base-dir=/y")}), QStringLiteral("/y"));
  QCOMPARE(BaseDirOption({QStringLiteral("--base-dir")}), QString());
}

}  // namespace bastivo
