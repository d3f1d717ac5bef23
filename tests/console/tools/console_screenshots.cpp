// Grabs the console as a user sees it into PNG files: the main window at
// 1280 x 800 on the site, security rules and system log nodes, and the
// About box. Offscreen, with the CJK font.
//
//   console_screenshots OUTPUT_DIR
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "console/about_box.h"
#include "console/base/nav_node.h"
#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "tests/console/tools/console_tool.h"

using namespace bastivo;

namespace {

bool save(const QPixmap& picture, const QString& path) {
  if (picture.save(path)) {
    std::printf("%s %dx%d\n", qPrintable(path), picture.width(), picture.height());
    return true;
  }
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  test::IsolateDesktop();
  QApplication app(argc, argv);
  InstallQtTranslations();
  test::UseCjkFont();
  if (argc != 2) {
    std::fprintf(stderr, "usage: console_screenshots OUTPUT_DIR\n");
    return 2;
  }
  // Made absolute before the base directory becomes the working directory.
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  QTemporaryDir base;
  if (!tools::LoadShippedConfig(base)) return 1;

  bool ok = true;
  {
    CEngineRunner runner;
    CMainDialog dialog(&runner, false);
    dialog.Initialize();
    dialog.showNormal();
    dialog.resize(1280, 800);
    struct Shot {
      int node;
      const char* file;
    };
    for (const Shot shot : {Shot{kNodeSite, "main_site.png"}, Shot{kNodeSecurityRules, "main_security_rules.png"},
                            Shot{kNodeSystemLog, "main_system_log.png"}}) {
      dialog.ShowNode(shot.node);
      QApplication::processEvents();
      ok = save(dialog.grab(), out + QLatin1Char('/') + QLatin1String(shot.file)) && ok;
    }
    CAboutBox about(&dialog);
    about.show();
    QApplication::processEvents();
    ok = save(about.grab(), out + QStringLiteral("/about.png")) && ok;
  }
  engine_quit();
  return ok ? 0 : 1;
}
