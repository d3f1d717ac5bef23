// Grabs the console as a user sees it into PNG files: the main window at
// 1280 x 800 on the site, security rules and system log nodes, and the
// About box. Offscreen, with the CJK font. The site overview is taken after
// half a minute of real traffic through the engine, on loopback: ordinary
// requests and attacks from several addresses, then a backend that is gone.
//
//   console_screenshots OUTPUT_DIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <memory>
#include <string>

#include "console/about_box.h"
#include "console/base/nav_node.h"
#include "console/engine_runner.h"
#include "console/main_dialog.h"
#include "control/config_access.h"
#include "tests/console/tools/console_tool.h"
#include "tests/support/net.h"
#include "tests/support/origin.h"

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

// One request from the loopback address 127.0.0.<from> to port, answer
// read until the close.
void send_from(int from, uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(from));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = htons(port);
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  close(fd);
}

std::string get(const char* target) {
  return std::string("GET ") + target + " HTTP/1.1\r\nHost: shop\r\nConnection: close\r\n\r\n";
}

// Half a minute of a site's traffic while the window keeps drawing: pages
// from many visitors, attacks the shipped rules refuse from a few, and from
// the 25th second on no backend at all.
void make_traffic(uint16_t port, std::unique_ptr<bastivo::test::Origin>& origin) {
  const char* pages[] = {"/", "/index.html", "/products?id=12", "/css/site.css", "/img/logo.png", "/cart"};
  const std::pair<int, const char*> attacks[] = {
      {7, "/search?q=1%27%20union%20select%20password%20from%20users"},
      {7, "/../../etc/passwd"},
      {9, "/backup/db.mdb"},
      {9, "/cgi-bin/test.cgi?x=<script>alert(1)</script>"},
      {12, "/index.php?cmd=cat%20/etc/shadow"},
  };
  QElapsedTimer clock;
  clock.start();
  int tick = 0;
  while (clock.elapsed() < 30000) {
    const qint64 second = clock.elapsed() / 1000;
    if (second >= 25 && origin) origin.reset();
    // A load that rises and falls, with a burst of attacks in the middle.
    const int visits = 6 + static_cast<int>((second % 10) * 2);
    for (int i = 0; i < visits; ++i) send_from(20 + (tick + i) % 40, port, get(pages[(tick + i) % 6]));
    const int bursts = second >= 10 && second < 18 ? 4 : 1;
    for (int i = 0; i < bursts; ++i) {
      const auto& [from, target] = attacks[(tick + i) % 5];
      send_from(from, port, get(target));
    }
    if (tick % 3 == 0) send_from(12, port, "PUT /upload/shell.php HTTP/1.1\r\nHost: shop\r\nContent-Length: 0\r\n\r\n");
    ++tick;
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    QThread::msleep(150);
  }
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
    // The engine in this console, in front of a backend of the tool's own,
    // on ports chosen free.
    auto origin = std::make_unique<test::Origin>();
    const uint16_t port = test::free_port();
    with_config([&](SiteConfig& c) {
      c.listen_port = port;
      c.site_port = origin->port();
      c.site_ip = 0x7F000001;
    });
    dialog.ShowNode(kNodeSite);
    runner.StartEngine();
    if (!test::wait_for_port(port, test::Millis(10000))) {
      std::fprintf(stderr, "the engine did not start on port %u\n", static_cast<unsigned>(port));
      ok = false;
    } else {
      make_traffic(port, origin);
      // Two more samples after the last request.
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < 2500) QApplication::processEvents(QEventLoop::AllEvents, 100);
    }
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
    if (engine_is_running()) runner.StopEngine();
  }
  engine_quit();
  return ok ? 0 : 1;
}
