#include "tests/console/startup/startup_tests.h"

#include <QCloseEvent>
#include <QDir>
#include <QTest>

#include "console/base/message_box.h"
#include "console/tray.h"
#include "tests/console/startup/site_fixture.h"
#include "tests/console/support/console_test.h"

namespace bastivo {

namespace test {

StandInWindow::StandInWindow(CEngineRunner*, bool may_save, QWidget* parent)
    : QMainWindow(parent), may_save_(may_save) {}

void StandInWindow::Initialize() {
  ++initialized;
  setWindowTitle(QString::fromUtf8("Quillon - Web 应用防火墙"));
  resize(800, 600);
  showMaximized();
}

void StandInWindow::ShowConsole() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | (was_maximized_ ? Qt::WindowMaximized : Qt::WindowNoState));
  show();
}

void StandInWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    was_maximized_ = windowState().testFlag(Qt::WindowMaximized) ||
                     static_cast<QWindowStateChangeEvent*>(event)->oldState().testFlag(Qt::WindowMaximized);
    emit MinimizeToTray();
  }
}

void StandInWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (MessageBoxes::Show(this, BoxIcon::Information, QString::fromLatin1(kApplicationName),
                         QString::fromUtf8("请确认是否立即退出程序!"), BoxButtons::YesNo) == BoxAnswer::Yes) {
    emit ExitConfirmed();
  }
}

}  // namespace test

void StartupTests::initTestCase() { QVERIFY(!test::DesktopRoot().isEmpty()); }

void StartupTests::cleanup() {
  test::ResetEngine();
  CSystemTray::SetAvailableForTests(std::nullopt);
  QDir::setCurrent(QDir::tempPath());
}

}  // namespace bastivo

BASTIVO_CONSOLE_TEST_MAIN(bastivo::StartupTests)
