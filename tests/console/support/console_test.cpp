/*
 * Gives console tests a throwaway desktop environment, recorded message boxes and a common runner.
 * The environment variables must be set before the QApplication exists, since Qt reads the
 * platform name while constructing it. While a recorder lives, boxes are answered by its handler
 * instead of waiting for a user.
 */
#include "tests/console/support/console_test.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <cstdlib>

namespace bastivo::test {

namespace {

// Returns a reference to the pointer, so callers can both set and clear the one shared root.
QTemporaryDir*& root_dir() {
  static QTemporaryDir* dir = nullptr;
  return dir;
}

void set(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

}  // namespace

void IsolateDesktop() {
  if (!root_dir()) {
    root_dir() = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/bastivo-console-test-XXXXXX"));
    // A plain pointer has no destructor to run at exit; deleting the QTemporaryDir here removes
    // the tree from disk.
    std::atexit([] {
      delete root_dir();
      root_dir() = nullptr;
    });
  }
  const QString root = root_dir()->path();
  for (const char* sub : {"home", "runtime", "config", "config-dirs", "data", "cache"}) {
    QDir(root).mkpath(QString::fromLatin1(sub));
  }
  // The XDG rules require the runtime directory to be accessible to its owner alone.
  QFile::setPermissions(root + QStringLiteral("/runtime"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  set("HOME", root + QStringLiteral("/home"));
  set("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
  set("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
  set("XDG_CONFIG_DIRS", root + QStringLiteral("/config-dirs"));
  set("XDG_DATA_HOME", root + QStringLiteral("/data"));
  set("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
  // No bus unless a test starts its own: a missing socket, never the
  // machine's session or system bus.
  set("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + root + QStringLiteral("/no-session-bus"));
  set("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=") + root + QStringLiteral("/no-system-bus"));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
}

QString DesktopRoot() { return root_dir() ? root_dir()->path() : QString(); }

void UseCjkFont() {
  const QStringList families = QFontDatabase::families();
  for (const QString& wanted : {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")}) {
    if (families.contains(wanted)) {
      QApplication::setFont(QFont(wanted, 9));
      return;
    }
  }
}

// The handler captures this, so the recorder must stay at its address until the destructor unhooks
// it.
BoxRecorder::BoxRecorder() {
  MessageBoxes::SetBoxHandler([this](const BoxCall& call) {
    calls_.push_back(call);
    // Queued answers go first, in order; once they run out, each box gets its declining answer, or
    // Ok if that is its sole button.
    if (!answers_.empty()) {
      const BoxAnswer answer = answers_.front();
      answers_.pop_front();
      return answer;
    }
    if (call.buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    return call.buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Cancel;
  });
}

BoxRecorder::~BoxRecorder() { MessageBoxes::SetBoxHandler({}); }

// A function-local static is built on first use, so registration during static initialisation
// works in whatever order.
std::vector<TestFactory>& RegisteredTests() {
  static std::vector<TestFactory> tests;
  return tests;
}

int RunRegisteredTests(int argc, char** argv) {
  const QString only = qEnvironmentVariable("BASTIVO_TEST_OBJECT");
  int failed = 0;
  for (const TestFactory& make : RegisteredTests()) {
    std::unique_ptr<QObject> tests = make();
    // className() includes the namespace, as in bastivo::StartupTests.
    if (!only.isEmpty() && only != QLatin1String(tests->metaObject()->className())) continue;
    failed += QTest::qExec(tests.get(), argc, argv);
  }
  return failed;
}

QStringList BoxRecorder::texts() const {
  QStringList out;
  for (const BoxCall& call : calls_) out << call.text;
  return out;
}

}  // namespace bastivo::test
