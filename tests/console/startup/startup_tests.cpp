/*
 * Puts shared state back after each test function or data row: the engine, the tray override and
 * the working directory, so that no test inherits another's.
 */
#include "tests/console/startup/startup_tests.h"

#include <QDir>
#include <QTest>

#include "console/tray.h"
#include "tests/console/startup/site_fixture.h"
#include "tests/console/support/console_test.h"

namespace bastivo {

void StartupTests::initTestCase() { QVERIFY(!test::DesktopRoot().isEmpty()); }

void StartupTests::cleanup() {
  test::ResetEngine();
  CSystemTray::SetAvailableForTests(std::nullopt);
  QDir::setCurrent(QDir::tempPath());
}

}  // namespace bastivo

BASTIVO_CONSOLE_TEST_MAIN(bastivo::StartupTests)
