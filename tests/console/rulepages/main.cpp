// One program runs every test object of the rule pages: the desktop is
// isolated and the application made once, as BASTIVO_CONSOLE_TEST_MAIN does
// for a single object.
#include "tests/console/rulepages/rule_page_test_util.h"
#include "tests/console/support/console_test.h"

namespace bastivo::test {

std::vector<TestFactory>& RegisteredTests() {
  static std::vector<TestFactory> tests;
  return tests;
}

}  // namespace bastivo::test

int main(int argc, char** argv) {
  bastivo::test::IsolateDesktop();
  QApplication app(argc, argv);
  bastivo::test::UseCjkFont();
  // BASTIVO_TEST_OBJECT=ClassName runs that test object alone (test
  // function names on the command line then apply to it only).
  const QString only = qEnvironmentVariable("BASTIVO_TEST_OBJECT");
  int failed = 0;
  for (const bastivo::test::TestFactory& make : bastivo::test::RegisteredTests()) {
    std::unique_ptr<QObject> tests = make();
    if (!only.isEmpty() && only != QLatin1String(tests->metaObject()->className())) continue;
    failed += QTest::qExec(tests.get(), argc, argv);
  }
  return failed;
}
