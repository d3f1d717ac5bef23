/*
 * Writes a config.xml that puts a free listening port in front of an Origin, then observes the
 * result from outside: through the operation log left on disk and through a plain HTTP request.
 * The constructor only prepares the directory, so a test has to start an engine on Path() before
 * EngineAnswers can succeed.
 */
#include "tests/console/startup/site_fixture.h"

#include <QFile>
#include <QRegularExpression>

#include "control/engine_control.h"
#include "tests/support/net.h"
#include "tests/support/process.h"

namespace bastivo::test {

SiteFixture::SiteFixture(bool detect_only) : origin_(std::make_unique<Origin>()) {
  FirewallOptions options;
  options.detect_only = detect_only;
  options.backend_port = origin_->port();
  options.listen_port = free_port();
  options.system_log = true;
  // Kept so that EngineAnswers connects to the very port the configuration names.
  port_ = options.listen_port;
  QFile config(dir_.filePath(QStringLiteral("config.xml")));
  if (config.open(QIODevice::WriteOnly)) config.write(QByteArray::fromStdString(firewall_config_xml(options)));
}

QStringList SiteFixture::Operations() const {
  QFile log(dir_.filePath(QStringLiteral("logfiles/operation.log")));
  QStringList names;
  if (!log.open(QIODevice::ReadOnly)) return names;
  // "[ 18/Dec/2026 22:40:01 ] [ System ] [ Initial ] [ site ]"
  static const QRegularExpression line(QStringLiteral("^\\[ [^\\]]+ \\] \\[ System \\] \\[ (\\w+) \\] \\[ .* \\]$"));
  // The sample line above yields "Initial". Lines of another category, and the empty piece after
  // the last newline, fail the pattern and are skipped.
  for (const QByteArray& text : log.readAll().split('\n')) {
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
    if (m.hasMatch()) names << m.captured(1);
  }
  return names;
}

bool SiteFixture::EngineAnswers() const {
  RawClient client;
  if (client.try_connect(port_, Millis(2000)) != 0) return false;
  if (!client.send_all("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) return false;
  const HttpResponse response = client.read_response(Millis(5000));
  return response.complete && response.status == 200;
}

void ResetEngine() {
  // The engine is stopped before it is freed, and the stop is skipped when nothing runs.
  if (engine_is_running()) engine_thread_stop(5000);
  engine_quit();
}

}  // namespace bastivo::test
