#include "console/desktop_opener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

namespace bastivo {

void OpenWithDesktop(const QUrl& url, QObject* context, std::function<void(bool, int)> done) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    const bool opened = QDesktopServices::openUrl(url);
    done(opened, -1);
    return;
  }
  // The process belongs to the application, not to the window that asked:
  // a browser it waits for may outlive the About box.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Answered once: by the end of the opener or by the end of the patience.
  auto answer = std::make_shared<std::function<void(bool, int)>>(std::move(done));
  QPointer<QObject> asker(context);
  auto reply = [answer, asker](bool opened, int code) {
    if (!*answer) return;
    auto fn = std::move(*answer);
    *answer = nullptr;
    if (asker) fn(opened, code);
  };
  QObject::connect(process, &QProcess::finished, process, [process, reply](int code, QProcess::ExitStatus status) {
    reply(status == QProcess::NormalExit && code == 0, status == QProcess::NormalExit ? code : -1);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, reply](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    reply(false, -1);
    process->deleteLater();
  });
  QTimer::singleShot(kOpenerPatienceMs, process, [reply] { reply(true, 0); });
  process->start(opener, {url.toString(QUrl::FullyEncoded)});
}

}  // namespace bastivo
