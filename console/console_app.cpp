#include "console/console_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QIcon>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/trace.h"
#include "config/site_config.h"
#include "console/autostart.h"
#include "console/background_service.h"
#include "console/base/message_box.h"
#include "console/base/resources.h"
#include "console/base_dir.h"
#include "console/single_instance.h"
#include "console/splash_window.h"
#include "console/console_texts.h"
#include "console/startup_texts.h"
#include "console/tray.h"
#include "console/wizard/wizard_frame.h"
#include "control/config_access.h"
#include "control/config_file.h"
#include "control/engine_control.h"
#include "control/log_directories.h"

namespace bastivo {

namespace {

constexpr QStringView kStartNow = u"-startnow";

// Longest a shut-down at the session's end may hold the event loop.
constexpr int kLastShutdownMs = 10000;
// How often a shut-down looks again whether the boxes it closed are gone.
constexpr int kDismissPollMs = 10;

// The write end of the signal pipe; the handler only writes one byte.
int signal_pipe[2] = {-1, -1};

void on_stop_signal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void show_error(const QString& caption, const QString& text) {
  MessageBoxes::Show(nullptr, BoxIcon::Error, caption, text);
}

}  // namespace

bool ScanStartNow(const QString& raw_command_line) {
  const QStringView line(raw_command_line);
  bool found = false;
  qsizetype i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t'))) ++i;
    if (i >= line.size()) break;
    if (line.size() - i >= kStartNow.size() && line.mid(i, kStartNow.size()).compare(kStartNow, Qt::CaseInsensitive) == 0) {
      found = true;
      i += kStartNow.size();
    } else {
      ++i;
    }
  }
  return found;
}

QString RawCommandLine(const QStringList& arguments) { return arguments.mid(1).join(QLatin1Char(' ')); }

CConsoleApp::CConsoleApp(ConsoleWindowFactory factory, CSingleInstance* instance, QObject* parent)
    : QObject(parent), factory_(std::move(factory)), instance_(instance), runner_(new CEngineRunner(this)) {
  // Held requests run once the end of the wait has been handled everywhere
  // (lamps, commands, cursor), so that a question they ask shows the window
  // as it now is.
  connect(runner_, &CEngineRunner::BusyChanged, this, [this](bool busy) {
    if (!busy) QTimer::singleShot(0, this, &CConsoleApp::RunHeld);
  });
  if (instance_) connect(instance_, &CSingleInstance::RaiseRequested, this, &CConsoleApp::OnRaiseRequested);
}

CConsoleApp::~CConsoleApp() {
  if (window_) window_->removeEventFilter(this);
  delete window_;
  delete tray_;
}

int CConsoleApp::Startup(const QStringList& arguments) {
  start_now_ = ScanStartNow(RawCommandLine(arguments));
  splash_wanted_ = !arguments.mid(1).contains(QStringLiteral("--no-splash"));

  tray_ = new CSystemTray();
  // A start or stop may end while the window waits in the tray.
  connect(runner_, &CEngineRunner::StartFinished, tray_, &CSystemTray::UpdateToolTip);
  connect(runner_, &CEngineRunner::StopFinished, tray_, &CSystemTray::UpdateToolTip);
  connect(runner_, &CEngineRunner::EngineStateChanged, tray_, &CSystemTray::UpdateToolTip);
  connect(tray_, &CSystemTray::ShowRequested, this, &CConsoleApp::ShowConsole);
  connect(tray_, &CSystemTray::AboutRequested, this, [this] {
    WhenIdle([this] {
      if (hooks_.about) hooks_.about();
    });
  });
  // Exit from the tray asks the window's own question.
  connect(tray_, &CSystemTray::ExitRequested, this, [this] {
    WhenIdle([this] {
      if (!window_) return;
      if (hooks_.exit) {
        hooks_.exit();
      } else {
        window_->close();
      }
    });
  });

  SplashWindow::EnableSplashScreen(splash_wanted_);
  SplashWindow::ShowSplashScreen();

  const bool service_installed = runner_->IsServiceInstalled();
  const BaseDirInputs inputs = InstalledBaseDirInputs(arguments.mid(1), service_installed);
  const BaseDirChoice base = ChooseBaseDir(inputs);
  if (base.fatal || !QDir::setCurrent(base.path)) {
    show_error(QString::fromLatin1(kApplicationName),
               MessageCatalog::Text(kStartupBaseDirUnusable)
                   .arg(base.path, base.problem.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : base.problem));
    return -1;
  }
  base_dir_ = base.path;
  if (!base.problem.isEmpty()) {
    MessageBoxes::Show(nullptr, BoxIcon::Warning, QString::fromLatin1(kApplicationName),
                       MessageCatalog::Text(kStartupBaseDirReadOnly).arg(base.path, base.problem));
  }

  // A directory without config.xml is a first start: it gets the shipped
  // defaults, the wizard adds the administrator's choices, and the run's
  // save keeps both. Only a file that is there and cannot be used stops
  // this run from saving.
  std::vector<std::string> defaults;
  for (const QString& path : inputs.default_configs) defaults.push_back(QFile::encodeName(path).toStdString());
  seed_configuration(QFile::encodeName(base_dir_).toStdString(), defaults);

  if (create_log_directories(base_dir_.toStdString()) != 0) {
    show_error(MessageCatalog::Text(kTextErrorCaption),
               MessageCatalog::Text(kTextLogDirectoriesFailed));
    return -1;
  }

  // The entry names the directory in full: logon starts elsewhere. Without
  // the option the next start finds the same directory by the same rules.
  if (!service_installed) {
    RegisterAutorun(QCoreApplication::applicationFilePath(),
                    BaseDirOption(arguments.mid(1)).isEmpty() ? QString() : base_dir_);
  }

  // A file that does not load must never be replaced by the defaults that
  // stand in for it: nothing writes config.xml in this run.
  engine_initialize(base_dir_.toLocal8Bit().constData());
  const std::string& problem = engine_load_problem();
  may_save_ = problem.empty();
  if (!may_save_) {
    show_error(QString::fromLatin1(kApplicationName),
               MessageCatalog::Text(kStartupConfigUnreadable).arg(QString::fromStdString(problem)));
  }

  if (start_now_) runner_->StartEngine();

  hooks_ = factory_(runner_, may_save_, this);
  window_ = hooks_.window;
  runner_->SetBoxParent(window_);
  window_->installEventFilter(this);
  if (hooks_.initialize) hooks_.initialize();
  if (!window_->isVisible()) window_->show();

  // A first start sets the site up with the wizard before the window is
  // used; finished or not, the run counts, so it comes only once.
  if (with_config([](SiteConfig& config) { return config.start_count; }) == 0) {
    RunWizard(window_);
    finish_wizard_run(may_save_);
  }

  set_modified(0);
  trace("console: window ready\n");
  return 0;
}

void CConsoleApp::WhenIdle(std::function<void()> fn) {
  if (runner_->IsBusy()) {
    held_.push_back(std::move(fn));
    return;
  }
  fn();
}

void CConsoleApp::RunHeld() {
  std::vector<std::function<void()>> held;
  held.swap(held_);
  for (auto& fn : held) {
    // A held request may itself start a wait (a shut-down stopping the
    // engine); whatever follows it waits again.
    WhenIdle(std::move(fn));
  }
}

bool CConsoleApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched == window_.data()) {
    if (shutting_down_) {
      event->ignore();
      return true;
    }
    if (runner_->IsBusy()) {
      event->ignore();
      WhenIdle([this] {
        if (window_) window_->close();
      });
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void CConsoleApp::OnExitConfirmed() { Shutdown(true); }

void CConsoleApp::OnMinimizeToTray() {
  // Without a tray to come back from, the window minimises as any other.
  if (!window_ || !CSystemTray::Available()) return;
  if (!window_->windowIcon().isNull()) tray_->Icon()->setIcon(window_->windowIcon());
  tray_->AddIcon();
  window_->hide();
}

void CConsoleApp::ShowConsole() {
  WhenIdle([this] {
    if (!window_) return;
    tray_->RemoveIcon();
    if (hooks_.show_console) {
      hooks_.show_console();
    } else {
      window_->show();
    }
    window_->raise();
    window_->activateWindow();
  });
}

void CConsoleApp::OnRaiseRequested() {
  WhenIdle([this] {
    // A window hidden in the tray stays there: only a minimised one is
    // restored.
    if (!window_ || !window_->isVisible()) {
      trace("console: a later copy asked to come forward: hidden, stays hidden\n");
      return;
    }
    const bool minimised = window_->isMinimized();
    if (minimised) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
    trace(minimised ? "console: a later copy asked to come forward: restored and raised\n"
                    : "console: a later copy asked to come forward: raised\n");
  });
}

void CConsoleApp::Shutdown(bool interactive) {
  if (shutting_down_) {
    // A later request may only make it quieter, never ask again.
    if (!interactive) runner_->Service()->SetInteractive(false);
    return;
  }
  shutting_down_ = true;
  runner_->Service()->SetInteractive(interactive);
  // At a signal or the session's end nobody is there to answer: a box left
  // open would hold a start's or stop's end, and the shut-down with it.
  if (!interactive) MessageBoxes::DismissAll();
  // The window is destroyed from the event loop: the request may come from
  // inside one of its own handlers.
  QMetaObject::invokeMethod(this, [this] { WhenIdle([this] { ContinueShutdown(); }); }, Qt::QueuedConnection);
}

void CConsoleApp::ContinueShutdown() {
  if (MessageBoxes::OpenCount() > 0) {
    // A box or dialog of the window runs its own loop inside one of the
    // window's handlers: the window may go only once that has returned.
    MessageBoxes::DismissAll();
    QTimer::singleShot(kDismissPollMs, this, [this] { WhenIdle([this] { ContinueShutdown(); }); });
    return;
  }
  if (tray_) tray_->RemoveIcon();
  runner_->SetBoxParent(nullptr);
  if (window_) {
    if (hooks_.destroy_pages) hooks_.destroy_pages();
    window_->removeEventFilter(this);
  }
  delete window_;
  if (!engine_is_running()) {
    FinishShutdown();
    return;
  }
  connect(runner_, &CEngineRunner::StopFinished, this, &CConsoleApp::FinishShutdown, Qt::SingleShotConnection);
  runner_->StopEngine();
}

void CConsoleApp::FinishShutdown() {
  if (shutdown_done_) return;
  engine_quit();
  shutdown_done_ = true;
  // From here a later copy no longer finds this one.
  if (instance_) instance_->Release();
  emit ShutdownFinished();
}

void CConsoleApp::WatchSignalsAndSession() {
  if (signal_pipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) == 0) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
  }
  if (signal_pipe[0] >= 0) {
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      char bytes[16];
      while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
      }
      Shutdown(false);
    });
  }
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { Shutdown(false); });
    connect(gui, &QCoreApplication::aboutToQuit, this, [this] {
      if (shutdown_done_) return;
      // The loop is ending for another reason (the session manager, a
      // quit from the platform): finish the shut-down before it does.
      Shutdown(false);
      QEventLoop loop;
      connect(this, &CConsoleApp::ShutdownFinished, &loop, &QEventLoop::quit);
      QTimer::singleShot(kLastShutdownMs, &loop, &QEventLoop::quit);
      if (!shutdown_done_) loop.exec();
    });
  }
}

int RunConsole(int argc, char** argv, ConsoleWindowFactory factory) {
  signal(SIGPIPE, SIG_IGN);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  CSingleInstance instance(QStringLiteral("bastivo"));
  if (!instance.Acquire()) {
    instance.NotifyRunning();
    return 0;
  }
  QApplication app(argc, argv);
  InstallQtTranslations();
  app.setQuitOnLastWindowClosed(false);
  app.setDesktopFileName(QStringLiteral("bastivo"));
  app.setWindowIcon(QIcon::fromTheme(QStringLiteral("bastivo"), QIcon(QStringLiteral(":/bastivo.svg"))));
  instance.Listen();
  CConsoleApp console(std::move(factory), &instance);
  console.WatchSignalsAndSession();
  QObject::connect(&console, &CConsoleApp::ShutdownFinished, &app, [] { QCoreApplication::exit(0); });
  const int code = console.Startup(arguments);
  if (code != 0) return code;
  return app.exec();
}

}  // namespace bastivo
