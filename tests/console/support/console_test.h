// What every console test program shares: an isolated desktop environment
// (its own HOME, XDG directories and bus addresses, so that parallel tests
// and the machine never meet), the offscreen platform with a CJK font, and a
// recorder that answers the console's message boxes.
#pragma once

#include <QApplication>
#include <QList>
#include <QString>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "console/base/resources.h"
#include "console/base/message_box.h"

namespace bastivo::test {

// Points HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_CONFIG_DIRS,
// XDG_DATA_HOME, XDG_CACHE_HOME and both D-Bus addresses into a fresh
// temporary directory (removed at exit), and selects the offscreen platform
// unless one is set. Call before the QApplication exists.
void IsolateDesktop();

// The directory IsolateDesktop made.
QString DesktopRoot();

// Makes the CJK font the application font, so that grabs show Chinese
// texts whole. Call after the QApplication exists.
void UseCjkFont();

// Records every message box the console raises and answers it: with the
// queued answers in order, then as Escape would: Ok, No for a Yes/No
// question, Cancel for a question of three buttons.
// Installs itself as the seam's handler while it lives.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  void Answer(BoxAnswer answer) { answers_.push_back(answer); }
  const QList<BoxCall>& calls() const { return calls_; }
  // The texts of every box shown, in order.
  QStringList texts() const;
  void Clear() { calls_.clear(); }

 private:
  QList<BoxCall> calls_;
  std::deque<BoxAnswer> answers_;
};

// Programs that hold several test objects register each with
// BASTIVO_CONSOLE_TEST and end with BASTIVO_CONSOLE_TESTS_MAIN().
using TestFactory = std::function<std::unique_ptr<QObject>()>;

// The test objects of this program, in registration order.
std::vector<TestFactory>& RegisteredTests();

struct TestRegistration {
  explicit TestRegistration(TestFactory factory) { RegisteredTests().push_back(std::move(factory)); }
};

// Runs every registered object, or only the one named by the environment
// variable BASTIVO_TEST_OBJECT (test function names on the command line then
// apply to it alone). Returns the number of failed objects' failures.
int RunRegisteredTests(int argc, char** argv);

}  // namespace bastivo::test

// Adds a test object to a program of several.
#define BASTIVO_CONSOLE_TEST(TestObject)                          \
  static const bastivo::test::TestRegistration TestObject##_reg( \
      [] { return std::unique_ptr<QObject>(new TestObject); });

// main() of a console test program of several registered objects.
#define BASTIVO_CONSOLE_TESTS_MAIN()                        \
  int main(int argc, char** argv) {                         \
    bastivo::test::IsolateDesktop();                        \
    QApplication app(argc, argv);                           \
    bastivo::InstallQtTranslations();                       \
    bastivo::test::UseCjkFont();                            \
    return bastivo::test::RunRegisteredTests(argc, argv);   \
  }

// main() of a console test program: isolates the desktop, creates the
// application with the CJK font, and runs the test object's slots.
#define BASTIVO_CONSOLE_TEST_MAIN(TestObject)   \
  int main(int argc, char** argv) {             \
    bastivo::test::IsolateDesktop();            \
    QApplication app(argc, argv);               \
    bastivo::InstallQtTranslations();           \
    bastivo::test::UseCjkFont();                \
    TestObject tc;                              \
    QTEST_SET_MAIN_SOURCE_PATH                  \
    return QTest::qExec(&tc, argc, argv);       \
  }
