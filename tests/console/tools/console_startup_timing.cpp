// How long the console takes from nothing to a usable main window, without
// the fixed waits of a start or stop: CMainDialog constructed, initialised
// (menu, tree, toolbar, status bar, every page, node 0 shown), shown and
// painted once. Offscreen; the configuration is loaded once beforehand, as
// engine_initialize runs before the window in the real start-up, and timed
// on its own.
//
//   console_startup_timing [RUNS]
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "tests/console/tools/console_tool.h"

using namespace bastivo;

int main(int argc, char** argv) {
  QElapsedTimer process;
  process.start();
  test::IsolateDesktop();
  QApplication app(argc, argv);
  InstallQtTranslations();
  test::UseCjkFont();
  const qint64 application_ms = process.elapsed();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  QTemporaryDir base;
  QElapsedTimer load;
  load.start();
  if (!tools::LoadShippedConfig(base)) return 1;
  const double load_ms = load.nsecsElapsed() / 1e6;

  std::vector<double> window_ms;
  double first_ms = 0;
  CEngineRunner runner;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer timer;
    timer.start();
    {
      CMainDialog dialog(&runner, true);
      dialog.Initialize();
      // One full paint of the window as it is on the screen.
      (void)dialog.grab();
      QApplication::processEvents();
      const double ms = timer.nsecsElapsed() / 1e6;
      if (run == 0) first_ms = ms;
      window_ms.push_back(ms);
    }
    QApplication::processEvents();
  }
  engine_quit();
  std::sort(window_ms.begin(), window_ms.end());
  std::printf("QApplication with the CJK font: %lld ms\n", static_cast<long long>(application_ms));
  std::printf("engine_initialize (shipped config.xml): %.1f ms\n", load_ms);
  std::printf("main window construct + Initialize + first paint, first run: %.1f ms\n", first_ms);
  std::printf("same, %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", runs, window_ms.front(),
              window_ms[window_ms.size() / 2], window_ms.back());
  std::printf("start-up to a usable window (application + config + first window): %.1f ms\n",
              application_ms + load_ms + first_ms);
  return 0;
}
