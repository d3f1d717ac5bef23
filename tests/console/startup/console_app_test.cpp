// Start-up and shut-down in their order inside the test process, with a
// stand-in main window; the tray through its seam.
#include <signal.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QLabel>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "console/base/message_box.h"
#include "console/base/nav_node.h"
#include "console/base/commands.h"
#include "console/console_app.h"
#include "console/main_dialog.h"
#include "console/tray.h"
#include "control/engine_control.h"
#include "tests/console/startup/service_standin.h"
#include "tests/console/startup/site_fixture.h"
#include "tests/console/startup/startup_tests.h"
#include "tests/console/support/console_test.h"

namespace bastivo {

namespace {


QStringList args(std::initializer_list<QString> rest) {
  QStringList out{QStringLiteral("bastivo")};
  for (const QString& a : rest) out << a;
  return out;
}

CMainDialog* dialog(CConsoleApp& app) { return qobject_cast<CMainDialog*>(app.Window()); }

// Exit from the window's own command, answered Yes.
void exit_with_yes(CConsoleApp& app, test::BoxRecorder& boxes) {
  boxes.Answer(BoxAnswer::Yes);
  dialog(app)->RunCommand(kCmdExit);
}

const QStringList kFullRun{QStringLiteral("Initial"), QStringLiteral("StartService"), QStringLiteral("StopService"),
                           QStringLiteral("Quit")};

}  // namespace

void StartupTests::startupOrderAndShutdownOrder() {
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("-STARTNOW"), QStringLiteral("--base-dir"), site.Path()})), 0);
  QVERIFY(app.StartNow());
  QCOMPARE(app.BaseDir(), site.Path());
  QCOMPARE(QDir::currentPath(), site.Path());
  QVERIFY(QFileInfo(site.Path() + QStringLiteral("/logfiles/access")).isDir());
  QVERIFY(QFileInfo(site.Path() + QStringLiteral("/logfiles/attack")).isDir());
  // No service: the autostart entry is written, with the base directory.
  QFile entry(qEnvironmentVariable("XDG_CONFIG_DIRS") + QStringLiteral("/autostart/bastivo.desktop"));
  QVERIFY(entry.open(QIODevice::ReadOnly));
  QVERIFY(entry.readAll().contains(" -startnow --base-dir " + site.Path().toUtf8()));
  // The window is usable while the engine's wait runs.
  QVERIFY(app.Window()->isVisible());
  QVERIFY(app.Window()->isMaximized());
  QCOMPARE(dialog(app)->CurrentNode(), 0);
  QVERIFY(app.Runner()->IsBusy());
  QCOMPARE(site.Operations(), (QStringList{QStringLiteral("Initial"), QStringLiteral("StartService")}));
  QTRY_VERIFY_WITH_TIMEOUT(!app.Runner()->IsBusy(), 5000);
  QVERIFY(site.EngineAnswers());
  QVERIFY(boxes.calls().isEmpty());

  QSignalSpy finished(&app, &CConsoleApp::ShutdownFinished);
  QPointer<QMainWindow> window = app.Window();
  exit_with_yes(app, boxes);
  QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("请确认是否立即退出程序!")});
  QTRY_VERIFY(window.isNull());
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
  QVERIFY(!engine_is_running());
  QCOMPARE(site.Operations(), kFullRun);
}

// -startnow on a port another program holds: while the box says why, the
// lamps already show the engine stopped and the operation log holds the
// stop; nothing waits for the box to be closed.
void StartupTests::startNowOnATakenPortShowsTheStopWhileItSaysWhy() {
  test::SiteFixture site;
  QTcpServer squatter;
  QVERIFY(squatter.listen(QHostAddress::AnyIPv4, site.Port()));
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QStringList boxes;
  bool running_lit = true, stopped_lit = false, engine_running = true;
  QStringList operations_at_box;
  MessageBoxes::SetBoxHandler([&](const BoxCall& call) {
    boxes << call.text;
    engine_running = engine_is_running();
    running_lit = dialog(app)->findChild<QLabel*>("runningLamp")->property("lit").toBool();
    stopped_lit = dialog(app)->findChild<QLabel*>("stoppedLamp")->property("lit").toBool();
    operations_at_box = site.Operations();
    return BoxAnswer::Ok;
  });
  QCOMPARE(app.Startup(args({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()})), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!app.Runner()->IsBusy(), 10000);
  MessageBoxes::SetBoxHandler({});
  QCOMPARE(boxes.size(), 1);
  QVERIFY2(boxes[0].contains(QString::number(site.Port())), qPrintable(boxes[0]));
  QVERIFY(!engine_running);
  QVERIFY(!running_lit);
  QVERIFY(stopped_lit);
  QCOMPARE(operations_at_box,
           (QStringList{QStringLiteral("Initial"), QStringLiteral("StartService"), QStringLiteral("StopService")}));
  QCOMPARE(site.Operations(), operations_at_box);
  app.Shutdown(true);
  QTRY_VERIFY(app.ShutdownDone());
}

void StartupTests::startupWithoutStartNow() {
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  // Given relative to the working directory.
  QVERIFY(QDir::setCurrent(QDir::tempPath()));
  const QString relative = QDir::current().relativeFilePath(site.Path());
  QVERIFY(!relative.startsWith(QLatin1Char('/')));
  QCOMPARE(app.Startup(args({QStringLiteral("--base-dir"), relative})), 0);
  QCOMPARE(app.BaseDir(), site.Path());
  QFile entry(qEnvironmentVariable("XDG_CONFIG_DIRS") + QStringLiteral("/autostart/bastivo.desktop"));
  QVERIFY(entry.open(QIODevice::ReadOnly));
  QVERIFY(entry.readAll().contains(" -startnow --base-dir " + site.Path().toUtf8() + "\n"));
  QVERIFY(!app.StartNow());
  QVERIFY(!app.Runner()->IsBusy());
  QVERIFY(!engine_is_running());
  QCOMPARE(site.Operations(), QStringList{QStringLiteral("Initial")});
  QSignalSpy finished(&app, &CConsoleApp::ShutdownFinished);
  app.Shutdown(true);
  QTRY_COMPARE(finished.count(), 1);
  // Nothing to stop: straight to Quit.
  QCOMPARE(site.Operations(), (QStringList{QStringLiteral("Initial"), QStringLiteral("Quit")}));
}

void StartupTests::startupTakesTurnsWithARunningService() {
  test::StandInBus stand_in_bus;
  QVERIFY(stand_in_bus.Ready());
  test::ServiceStandIn& standin = stand_in_bus.standin;
  standin.SetActiveState(QStringLiteral("active"));
  const QString entry = qEnvironmentVariable("XDG_CONFIG_DIRS") + QStringLiteral("/autostart/bastivo.desktop");
  QFile::remove(entry);
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(app.Startup(args({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()})), 0);
  // The window is there at once; the service is stopped first and the
  // engine starts only after the 2000 ms that the service gets.
  QVERIFY(app.Window()->isVisible());
  QCOMPARE(site.Operations(), QStringList{QStringLiteral("Initial")});
  QTRY_COMPARE_WITH_TIMEOUT(standin.ActiveState(), QStringLiteral("inactive"), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(engine_is_running(), 5000);
  QVERIFY(clock.elapsed() >= 2000);
  QTRY_VERIFY_WITH_TIMEOUT(!app.Runner()->IsBusy(), 5000);
  QVERIFY(site.EngineAnswers());
  // With the service installed there is no autostart entry.
  QVERIFY(!QFile::exists(entry));

  // Exit restarts the service after the console's engine has stopped.
  exit_with_yes(app, boxes);
  QTRY_VERIFY_WITH_TIMEOUT(app.ShutdownDone(), 5000);
  QCOMPARE(standin.ActiveState(), QStringLiteral("active"));
  QCOMPARE(site.Operations(), kFullRun);
  QCOMPARE(boxes.calls().size(), 1);
}

void StartupTests::unreadableConfigurationIsNeverSaved() {
  test::SiteFixture site;
  QFile config(site.Path() + QStringLiteral("/config.xml"));
  QVERIFY(config.open(QIODevice::WriteOnly));
  config.write("<site name=\"x\"><policy>");
  config.close();
  test::BoxRecorder boxes;
  // The defaults that stand in for the file count no wizard run: the first
  // start's wizard comes (cancelled here), and still nothing is written.
  int wizard_runs = 0;
  MessageBoxes::SetDialogHandler([&wizard_runs](QDialog*) {
    ++wizard_runs;
    return int(QDialog::Rejected);
  });
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("--base-dir"), site.Path()})), 0);
  MessageBoxes::SetDialogHandler({});
  QCOMPARE(wizard_runs, 1);
  QVERIFY(!app.MaySave());
  QCOMPARE(boxes.calls().size(), 1);
  QVERIFY2(boxes.texts().first().startsWith(QString::fromUtf8("无法载入配置文件：")), qPrintable(boxes.texts().first()));
  QVERIFY(boxes.texts().first().contains(QStringLiteral("config.xml")));
  QVERIFY(boxes.texts().first().contains(QStringLiteral("line")));
  // Save refuses to put the defaults in the broken file's place.
  dialog(app)->RunCommand(kCmdSave);
  QCOMPARE(boxes.texts().last(),
           QString::fromUtf8("配置保存失败!\r\n文件: %1\r\n原因: 启动时未能载入该配置文件, 为免当前使用的默认配置覆盖它, "
                             "本次运行不保存配置")
               .arg(site.Path() + QStringLiteral("/config.xml")));
  app.Shutdown(false);
  QTRY_VERIFY(app.ShutdownDone());
  QVERIFY(config.open(QIODevice::ReadOnly));
  QCOMPARE(config.readAll(), QByteArray("<site name=\"x\"><policy>"));
}

void StartupTests::logDirectoryFailureEnds() {
  test::SiteFixture site;
  QFile plug(site.Path() + QStringLiteral("/logfiles"));
  QVERIFY(plug.open(QIODevice::WriteOnly));
  plug.close();
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()})), -1);
  QCOMPARE(boxes.calls().size(), 1);
  QCOMPARE(boxes.calls().first().text, QString::fromUtf8("创建日志目录失败！"));
  QCOMPARE(boxes.calls().first().caption, QString::fromUtf8("错误信息"));
  QCOMPARE(boxes.calls().first().icon, BoxIcon::Error);
  // Ended before the engine was initialised or a window made.
  QVERIFY(app.Window() == nullptr);
  QVERIFY(!engine_is_running());
}

void StartupTests::closeIsHeldDuringAWait() {
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()})), 0);
  QVERIFY(app.Runner()->IsBusy());
  boxes.Answer(BoxAnswer::Yes);
  QPointer<QMainWindow> window = app.Window();
  window->close();
  // Not asked, not closed while the engine's wait runs.
  QVERIFY(boxes.calls().isEmpty());
  QTest::qWait(300);
  QVERIFY(boxes.calls().isEmpty());
  QVERIFY(!window.isNull());
  // Asked once the wait is over; Yes shuts down in order.
  QTRY_COMPARE_WITH_TIMEOUT(boxes.calls().size(), 1, 5000);
  QVERIFY(!app.Runner()->IsBusy() || app.ShutdownDone() || window.isNull());
  QTRY_VERIFY_WITH_TIMEOUT(app.ShutdownDone(), 5000);
  QCOMPARE(site.Operations(), kFullRun);
}

void StartupTests::heldCloseAsksOnceTheWindowIsUpToDate() {
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()})), 0);
  QVERIFY(app.Runner()->IsBusy());
  auto* lamp = app.Window()->findChild<QWidget*>(QStringLiteral("runningLamp"));
  QVERIFY(lamp);
  // What the user sees behind the question: the engine that now runs, the
  // commands back, the ordinary cursor.
  struct Seen {
    bool running_lit = false;
    bool stop_enabled = false;
    bool busy_cursor = true;
  };
  QList<Seen> seen;
  MessageBoxes::SetBoxHandler([&](const BoxCall&) {
    seen.push_back({lamp->property("lit").toBool(), dialog(app)->Action(kCmdStop)->isEnabled(),
                    QApplication::overrideCursor() != nullptr});
    return BoxAnswer::No;
  });
  app.Window()->close();
  QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
  QVERIFY(seen.front().running_lit);
  QVERIFY(seen.front().stop_enabled);
  QVERIFY(!seen.front().busy_cursor);
  QVERIFY(engine_is_running());
  QVERIFY(app.Window()->isVisible());

  MessageBoxes::SetBoxHandler([](const BoxCall&) { return BoxAnswer::Yes; });
  dialog(app)->RunCommand(kCmdExit);
  QTRY_VERIFY_WITH_TIMEOUT(app.ShutdownDone(), 5000);
  QCOMPARE(site.Operations(), kFullRun);
}

void StartupTests::trayThroughSeam() {
  CSystemTray::SetAvailableForTests(true);
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("--base-dir"), site.Path()})), 0);
  QMainWindow* window = app.Window();
  CSystemTray* tray = app.Tray();
  QVERIFY(window->isMaximized());
  // Only while the window is hidden.
  QVERIFY(!tray->IconShown());
  QCOMPARE(tray->Icon()->toolTip(), QString::fromUtf8("Quillon - Web应用防火墙"));

  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  QTRY_VERIFY(!window->isVisible());
  // The platform's own report of the new state comes as a later event.
  QTest::qWait(100);
  QVERIFY(tray->IconShown());
  // A later copy's request leaves a window in the tray where it is.
  app.OnRaiseRequested();
  QVERIFY(!window->isVisible());
  QVERIFY(tray->IconShown());

  emit tray->Icon()->activated(QSystemTrayIcon::DoubleClick);
  QTRY_VERIFY(window->isVisible());
  QVERIFY(!tray->IconShown());
  QVERIFY(window->isMaximized());
  QVERIFY(!window->isMinimized());

  // The menu: About, show the console, Exit, with separators between.
  QStringList entries;
  for (QAction* a : tray->Menu()->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
  QCOMPARE(entries, (QStringList{QString::fromUtf8("关于(&A)"), QStringLiteral("-"),
                                 QString::fromUtf8("显示Quillon界面(&S)"), QStringLiteral("-"),
                                 QString::fromUtf8("退出(&X)")}));

  // Hidden again, "显示Quillon界面" from the menu brings it back.
  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  QTRY_VERIFY(!window->isVisible());
  QTest::qWait(100);
  QString chosen = QString::fromUtf8("显示Quillon界面(&S)");
  MessageBoxes::SetMenuHandler([&chosen](QMenu* menu) -> QAction* {
    for (QAction* a : menu->actions()) {
      if (a->text() == chosen) return a;
    }
    return nullptr;
  });
  emit tray->Icon()->activated(QSystemTrayIcon::Context);
  QTRY_VERIFY(window->isVisible());
  QVERIFY(window->isMaximized());
  QVERIFY(!tray->IconShown());

  // "退出" asks the window's question; No keeps everything.
  chosen = QString::fromUtf8("退出(&X)");
  boxes.Answer(BoxAnswer::No);
  emit tray->Icon()->activated(QSystemTrayIcon::Context);
  QTRY_COMPARE(boxes.texts(), QStringList{QString::fromUtf8("请确认是否立即退出程序!")});
  QVERIFY(window->isVisible());
  QVERIFY(!app.ShutdownDone());
  boxes.Answer(BoxAnswer::Yes);
  emit tray->Icon()->activated(QSystemTrayIcon::Context);
  QTRY_VERIFY(app.ShutdownDone());
  MessageBoxes::SetMenuHandler({});
  QCOMPARE(site.Operations(), (QStringList{QStringLiteral("Initial"), QStringLiteral("Quit")}));
}

// The icon's activation comes from inside its own mouse handler; on an
// XEmbed tray the icon is a window that hiding it destroys, so nothing may
// hide it, nor run a menu's event loop, before that handler has returned.
void StartupTests::trayIconOutlivesItsOwnClickHandler() {
  CSystemTray::SetAvailableForTests(true);
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("--base-dir"), site.Path()})), 0);
  QMainWindow* window = app.Window();
  CSystemTray* tray = app.Tray();
  QAction* show = nullptr;
  for (QAction* a : tray->Menu()->actions()) {
    if (a->text().startsWith(QString::fromUtf8("显示Quillon界面"))) show = a;
  }
  QVERIFY(show);
  int menus_run = 0;
  bool icon_shown_in_menu = false;
  MessageBoxes::SetMenuHandler([&](QMenu* menu) -> QAction* {
    ++menus_run;
    icon_shown_in_menu = tray->IconShown();
    return menu == tray->Menu() ? show : nullptr;
  });

  for (const QSystemTrayIcon::ActivationReason reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick}) {
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    QTRY_VERIFY(!window->isVisible());
    QTest::qWait(100);  // the platform's own report of the new state
    QVERIFY(tray->IconShown());
    const int menus_before = menus_run;
    emit tray->Icon()->activated(reason);
    // Back from the icon's handler: the icon is still there, no menu ran.
    QVERIFY(tray->IconShown());
    QCOMPARE(menus_run, menus_before);
    QVERIFY(!window->isVisible());
    QTRY_VERIFY(window->isVisible());
    QVERIFY(!tray->IconShown());
    QVERIFY(window->isMaximized());
  }
  QCOMPARE(menus_run, 1);
  QVERIFY(icon_shown_in_menu);
  MessageBoxes::SetMenuHandler({});
  QVERIFY(boxes.calls().isEmpty());
  app.Shutdown(true);
  QTRY_VERIFY(app.ShutdownDone());
}

void StartupTests::trayToolTipFollowsADetectOnlyStart() {
  CSystemTray::SetAvailableForTests(true);
  test::SiteFixture site(/*detect_only=*/true);
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("--base-dir"), site.Path()})), 0);
  // In the tray before the engine starts: the icon's tool tip must follow
  // a start that ends behind the hidden window.
  QMainWindow* window = app.Window();
  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  QTRY_VERIFY(!window->isVisible());
  // The platform's own report of the new state comes as a later event.
  QTest::qWait(100);
  QVERIFY(app.Tray()->IconShown());
  QCOMPARE(app.Tray()->Icon()->toolTip(), QString::fromUtf8("Quillon - Web应用防火墙"));
  app.Runner()->StartEngine();
  QVERIFY(app.Runner()->IsBusy());
  QTRY_VERIFY_WITH_TIMEOUT(!app.Runner()->IsBusy(), 5000);
  QVERIFY(engine_is_running());
  QCOMPARE(app.Tray()->Icon()->toolTip(), QString::fromUtf8("Quillon - Web应用防火墙\n仅检测模式: 攻击只记录, 不拦截"));
  QVERIFY(site.EngineAnswers());

  app.ShowConsole();
  QSignalSpy finished(&app, &CConsoleApp::ShutdownFinished);
  exit_with_yes(app, boxes);
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
  QCOMPARE(site.Operations(), kFullRun);
}

void StartupTests::minimiseWithoutTray() {
  CSystemTray::SetAvailableForTests(false);
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  QCOMPARE(app.Startup(args({QStringLiteral("--base-dir"), site.Path()})), 0);
  QMainWindow* window = app.Window();
  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  QTest::qWait(50);
  // An ordinary minimised window: still there, no icon, nothing ended.
  QVERIFY(window->isVisible());
  QVERIFY(window->isMinimized());
  QVERIFY(!app.Tray()->IconShown());
  QVERIFY(!app.ShutdownDone());
  // A second copy's request restores it (it was minimised).
  app.OnRaiseRequested();
  QVERIFY(!window->isMinimized());
  QVERIFY(window->isMaximized());
}

void StartupTests::sigtermShutsDownInOrder() {
  test::SiteFixture site;
  test::BoxRecorder boxes;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  app.WatchSignalsAndSession();
  QCOMPARE(app.Startup(args({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()})), 0);
  // SIGTERM during the engine's wait is held until the wait has ended.
  QVERIFY(app.Runner()->IsBusy());
  raise(SIGTERM);
  QTest::qWait(200);
  QVERIFY(!app.ShutdownDone());
  QVERIFY(app.Window() != nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(app.ShutdownDone(), 8000);
  // No question asked, nothing left running.
  QVERIFY(boxes.calls().isEmpty());
  QVERIFY(!engine_is_running());
  QCOMPARE(site.Operations(), kFullRun);
}

void StartupTests::sigtermWhileABoxIsOpen_data() {
  QTest::addColumn<int>("node");
  QTest::addColumn<int>("command");
  QTest::newRow("file type dialog") << int(kNodeFileTypes) << int(kCmdNew);
  QTest::newRow("message box") << int(kNodeFileTypes) << int(kCmdEdit);
  QTest::newRow("About box") << int(kNodeSite) << int(kCmdAbout);
}

void StartupTests::sigtermWhileABoxIsOpen() {
  QFETCH(int, node);
  QFETCH(int, command);
  test::SiteFixture site;
  CConsoleApp app(MainWindowFactory<CMainDialog>(), nullptr);
  app.WatchSignalsAndSession();
  QCOMPARE(app.Startup(args({QStringLiteral("-startnow"), QStringLiteral("--base-dir"), site.Path()})), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!app.Runner()->IsBusy(), 5000);
  QPointer<CMainDialog> window = dialog(app);
  window->ShowNode(node);
  // The signal comes while the box runs its own event loop on screen (no
  // handler): the logout must neither crash nor wait for an answer.
  bool box_open = false;
  QTimer::singleShot(300, &app, [&box_open] {
    box_open = QApplication::activeModalWidget() != nullptr;
    raise(SIGTERM);
  });
  window->RunCommand(command);
  QVERIFY(box_open);
  QTRY_VERIFY_WITH_TIMEOUT(app.ShutdownDone(), 8000);
  QVERIFY(window.isNull());
  QVERIFY(!engine_is_running());
  QCOMPARE(site.Operations(), kFullRun);
}

}  // namespace bastivo
