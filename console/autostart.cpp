/*
 * Registers the console to start at logon by writing a desktop entry file. RegisterAutorun builds
 * the command, AutostartEntry wraps it in the entry's text with each argument escaped by
 * DesktopExecArgument, and the directories from AutostartDirectories are tried in order until one
 * takes the file. The system-wide directory comes first, so the user's own is a fallback.
 */
#include "console/autostart.h"

#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace bastivo {

namespace {

constexpr char kEntryName[] = "bastivo.desktop";

bool needs_quotes(QChar c) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  return reserved.contains(c);
}

}  // namespace

QString DesktopExecArgument(const QString& argument) {
  // An empty argument needs quotes, or it would vanish between the blanks that join the parts.
  bool quote = argument.isEmpty();
  for (QChar c : argument) quote = quote || needs_quotes(c);
  // The quoting rule first: inside double quotes ", `, $ and \ take a
  // backslash; % is doubled everywhere, since %x is a field code.
  QString exec;
  for (QChar c : argument) {
    if (c == QLatin1Char('%')) {
      exec += QStringLiteral("%%");
      continue;
    }
    if (quote && QStringLiteral("\"`$\\").contains(c)) exec += QLatin1Char('\\');
    exec += c;
  }
  if (quote) exec = QLatin1Char('"') + exec + QLatin1Char('"');
  // Then the string value's escapes, which a reader undoes first.
  QString value;
  for (QChar c : exec) {
    // Both layers add up: one backslash in the argument becomes two by the quoting rule and four
    // here, while a quoted $ ends up behind two backslashes.
    if (c == QLatin1Char('\\')) {
      value += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\n')) {
      value += QStringLiteral("\\n");
    } else if (c == QLatin1Char('\t')) {
      value += QStringLiteral("\\t");
    } else if (c == QLatin1Char('\r')) {
      value += QStringLiteral("\\r");
    } else {
      value += c;
    }
  }
  return value;
}

QString DesktopExecLine(const QStringList& command) {
  QStringList parts;
  for (const QString& argument : command) parts << DesktopExecArgument(argument);
  return parts.join(QLatin1Char(' '));
}

QByteArray AutostartEntry(const QStringList& command) {
  QByteArray entry;
  entry += "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=Bastivo\n";
  entry += "Comment=Web application firewall console\n";
  entry += "Exec=" + DesktopExecLine(command).toUtf8() + "\n";
  entry += "Icon=bastivo\n";
  entry += "Terminal=false\n";
  return entry;
}

QStringList AutostartDirectories() {
  // Only the first entry counts: "/a:/b" gives "/a". An unset variable gives an empty string and
  // so the default.
  QString system_dir = qEnvironmentVariable("XDG_CONFIG_DIRS").section(QLatin1Char(':'), 0, 0);
  if (system_dir.isEmpty()) system_dir = QStringLiteral("/etc/xdg");
  QString user_dir = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (user_dir.isEmpty()) user_dir = QDir::homePath() + QStringLiteral("/.config");
  return {system_dir + QStringLiteral("/autostart"), user_dir + QStringLiteral("/autostart")};
}

QString RegisterAutorun(const QString& program, const QString& base_dir) {
  QStringList command{program, QStringLiteral("-startnow")};
  if (!base_dir.isEmpty()) command << QStringLiteral("--base-dir") << base_dir;
  const QByteArray entry = AutostartEntry(command);
  for (const QString& dir : AutostartDirectories()) {
    if (!QDir().mkpath(dir)) continue;
    QSaveFile file(dir + QLatin1Char('/') + QLatin1String(kEntryName));
    if (!file.open(QIODevice::WriteOnly)) continue;
    file.write(entry);
    // QSaveFile remembers a failed write and then refuses to commit, so this one test covers both.
    // Without a commit, an entry already there stays as it was.
    if (file.commit()) return file.fileName();
  }
  return {};
}

}  // namespace bastivo
