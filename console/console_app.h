// The console application: start-up in its fixed order, the tray, the
// single-instance requests, and shut-down on Exit, SIGTERM or the end of the
// desktop session.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "console/base/commands.h"
#include "console/engine_runner.h"

class QSocketNotifier;

namespace bastivo {

class CSingleInstance;
class CSystemTray;
class CConsoleApp;

// True when the raw command line holds "-startnow": scanned from the start;
// at each position blanks are skipped, then nine characters equal to
// "-startnow" without regard to case set it and are passed, anything else
// moves on by one character. So it is found anywhere, also inside a word.
bool ScanStartNow(const QString& raw_command_line);

// The command line after the program name, as one text.
QString RawCommandLine(const QStringList& arguments);

// What start-up needs of the main window. The program makes a CMainDialog
// (MainWindowFactory<CMainDialog>()); tests make a small stand-in.
struct ConsoleWindowHooks {
  QMainWindow* window = nullptr;
  std::function<void()> initialize;    // menu, tree, pages, maximised
  std::function<void()> show_console;  // back from the tray in the previous state
  std::function<void()> about;          // the About box; may be empty
  std::function<void()> exit;           // the Exit command with its question; empty: close()
  std::function<void()> destroy_pages;  // first step of shut-down; may be empty
};
using ConsoleWindowFactory = std::function<ConsoleWindowHooks(CEngineRunner* runner, bool may_save, CConsoleApp* app)>;

class CConsoleApp : public QObject {
  Q_OBJECT
 public:
  // instance: the single-instance guard already acquired (null in tests
  // that run start-up inside their own process).
  CConsoleApp(ConsoleWindowFactory factory, CSingleInstance* instance, QObject* parent = nullptr);
  ~CConsoleApp() override;

  // Start-up after the single-instance guard: -startnow, tray, splash, base
  // directory, log directories, autostart, engine_initialize, -startnow
  // StartEngine, the window's initialisation, the wizard on a first start
  // (start_count 0), modified cleared. Returns 0 with the window up, or the
  // program's exit code (-1) when it must end.
  int Startup(const QStringList& arguments);

  // Shut-down in its order, without asking: the window and its pages
  // destroyed, the engine stopped (the service started again when
  // installed), engine_quit. Waits for a running fixed wait first, then
  // ShutdownFinished; interactive = false keeps the service calls short and
  // free of password prompts.
  void Shutdown(bool interactive);

  // Catches SIGTERM, SIGINT and SIGHUP through a pipe and shuts down, and
  // ends at the desktop session's end. Once per process.
  void WatchSignalsAndSession();

  QMainWindow* Window() const { return window_; }
  CEngineRunner* Runner() const { return runner_; }
  CSystemTray* Tray() const { return tray_; }
  QString BaseDir() const { return base_dir_; }
  bool StartNow() const { return start_now_; }
  bool SplashWanted() const { return splash_wanted_; }
  bool MaySave() const { return may_save_; }
  bool ShutdownDone() const { return shutdown_done_; }

 signals:
  void ShutdownFinished();

 public slots:
  void OnExitConfirmed();
  void OnMinimizeToTray();
  void OnRaiseRequested();
  void ShowConsole();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs fn now, or once the fixed wait that is running has ended.
  void WhenIdle(std::function<void()> fn);
  void RunHeld();
  void ContinueShutdown();
  void FinishShutdown();

  ConsoleWindowFactory factory_;
  CSingleInstance* instance_;
  CEngineRunner* runner_;
  CSystemTray* tray_ = nullptr;
  QPointer<QMainWindow> window_;
  ConsoleWindowHooks hooks_;
  QString base_dir_;
  bool start_now_ = false;
  bool splash_wanted_ = true;
  bool may_save_ = true;
  bool shutting_down_ = false;
  bool shutdown_done_ = false;
  bool was_maximized_ = true;
  std::vector<std::function<void()>> held_;
};

// The whole program: the single-instance guard (a second copy asks the
// first to come forward and returns 0), the application, start-up, the
// event loop, shut-down. Returns the exit code.
int RunConsole(int argc, char** argv, ConsoleWindowFactory factory);

// The hooks of a window class with CMainDialog's interface.
template <class Window>
ConsoleWindowFactory MainWindowFactory() {
  return [](CEngineRunner* runner, bool may_save, CConsoleApp* app) {
    auto* window = new Window(runner, may_save);
    QObject::connect(window, &Window::ExitConfirmed, app, &CConsoleApp::OnExitConfirmed);
    QObject::connect(window, &Window::MinimizeToTray, app, &CConsoleApp::OnMinimizeToTray);
    ConsoleWindowHooks hooks;
    hooks.window = window;
    hooks.initialize = [window] { window->Initialize(); };
    hooks.show_console = [window] { window->ShowConsole(); };
    if constexpr (requires { window->RunCommand(kCmdAbout); }) {
      hooks.about = [window] { window->RunCommand(kCmdAbout); };
      hooks.exit = [window] { window->RunCommand(kCmdExit); };
    }
    if constexpr (requires { window->DestroyPages(); }) hooks.destroy_pages = [window] { window->DestroyPages(); };
    return hooks;
  };
}

}  // namespace bastivo
