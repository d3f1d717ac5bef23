/*
 * Settles the console's working directory in two stages. InstalledBaseDirInputs gathers the
 * candidates from the arguments, the executable's place and the build settings; ChooseBaseDir then
 * has choose pick the first one that applies and holds the result to the length limit. A problem
 * without the fatal flag is only a warning to the caller, while fatal means the path must not be
 * used.
 */
#include "console/base_dir.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "config/site_config.h"
#include "console/startup_texts.h"

#ifndef BASTIVO_SERVICE_DIR
#define BASTIVO_SERVICE_DIR "/var/lib/bastivo"
#endif
#ifndef BASTIVO_DEFAULT_CONFIG
#define BASTIVO_DEFAULT_CONFIG "/usr/local/share/bastivo/config.xml"
#endif
#ifndef BASTIVO_DEFAULT_CONFIG_FROM_PROGRAM
#define BASTIVO_DEFAULT_CONFIG_FROM_PROGRAM "../share/bastivo/config.xml"
#endif

namespace bastivo {

namespace {

constexpr char kConfigName[] = "config.xml";

QString config_in(const QString& dir) { return QDir(dir).filePath(QLatin1String(kConfigName)); }

// The reason the directory cannot be written, empty when it can.
QString write_problem(const QString& dir) {
  const QByteArray native = QFile::encodeName(dir);
  // Adding or replacing entries in a directory takes search permission as well as write, so both
  // are asked for together.
  if (access(native.constData(), W_OK | X_OK) == 0) return {};
  return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

QString BaseDirOption(const QStringList& arguments) {
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // The first occurrence wins. A trailing --base-dir with no value after it matches neither form
    // and counts as absent.
    if (a == QLatin1String("--base-dir") && i + 1 < arguments.size()) return arguments[i + 1];
    // 11 is the length of "--base-dir=", so "--base-dir=/srv/b" yields "/srv/b".
    if (a.startsWith(QLatin1String("--base-dir="))) return a.mid(11);
  }
  return {};
}

namespace {

BaseDirChoice choose(const BaseDirInputs& inputs);

}  // namespace

// Every path the engine composes below the base directory must fit its
// 259-byte fields; a longer directory would have its log paths cut and the
// logs written somewhere else, so it is refused before anything is made.
BaseDirChoice ChooseBaseDir(const BaseDirInputs& inputs) {
  // An empty option must stay empty here, because QDir would turn it into the current directory
  // and that would be measured instead.
  const QString wanted = inputs.option.isEmpty() ? QString() : QDir(inputs.option).absolutePath();
  // The limit counts encoded bytes, not characters: in UTF-8 a Chinese character takes three.
  // Testing before choose keeps mkpath from creating a directory that is then refused.
  if (QFile::encodeName(wanted).size() > qsizetype(kBaseDirMax)) {
    BaseDirChoice choice;
    choice.path = wanted;
    choice.problem = MessageCatalog::Text(kStartupBaseDirTooLong)
                         .arg(QFile::encodeName(wanted).size())
                         .arg(qsizetype(kBaseDirMax));
    choice.fatal = true;
    return choice;
  }
  BaseDirChoice choice = choose(inputs);
  // Covers the directories found without the option, whose path is known only once choose has run.
  if (!choice.fatal && QFile::encodeName(choice.path).size() > qsizetype(kBaseDirMax)) {
    choice.problem = MessageCatalog::Text(kStartupBaseDirTooLong)
                         .arg(QFile::encodeName(choice.path).size())
                         .arg(qsizetype(kBaseDirMax));
    choice.fatal = true;
  }
  return choice;
}

namespace {

BaseDirChoice choose(const BaseDirInputs& inputs) {
  BaseDirChoice choice;
  if (!inputs.option.isEmpty()) {
    choice.path = QDir(inputs.option).absolutePath();
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(choice.path)) {
      choice.problem = QString::fromLocal8Bit(std::strerror(errno));
      choice.fatal = true;
    }
    return choice;
  }
  if (!inputs.program_dir.isEmpty() && QFileInfo::exists(config_in(inputs.program_dir))) {
    choice.path = QDir(inputs.program_dir).absolutePath();
    return choice;
  }
  if (inputs.service_installed) {
    choice.path = QDir(inputs.service_dir).absolutePath();
    // A missing service directory is reported but not created. No errno is at hand from this test,
    // so the text is taken from ENOENT directly.
    if (!QFileInfo(choice.path).isDir()) {
      choice.problem = QString::fromLocal8Bit(std::strerror(ENOENT));
    } else {
      choice.problem = write_problem(choice.path);
    }
    return choice;
  }
  choice.path = QDir(inputs.user_dir).absolutePath();
  if (!QDir().mkpath(choice.path)) {
    choice.problem = QString::fromLocal8Bit(std::strerror(errno));
    choice.fatal = true;
  }
  return choice;
}

}  // namespace

BaseDirInputs InstalledBaseDirInputs(const QStringList& arguments, bool service_installed) {
  BaseDirInputs inputs;
  inputs.option = BaseDirOption(arguments);
  inputs.program_dir = QCoreApplication::applicationDirPath();
  inputs.service_installed = service_installed;
  inputs.service_dir = QString::fromUtf8(BASTIVO_SERVICE_DIR);
  inputs.user_dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/bastivo");
  // The one installed with this program first, wherever its prefix; then
  // the one of the configured prefix.
  inputs.default_configs << QDir::cleanPath(QDir(inputs.program_dir).filePath(
                                QString::fromUtf8(BASTIVO_DEFAULT_CONFIG_FROM_PROGRAM)));
  // With the built-in values, a program in /usr/local/bin already resolves to
  // /usr/local/share/bastivo/config.xml, and the same path is not listed twice.
  if (!inputs.default_configs.contains(QString::fromUtf8(BASTIVO_DEFAULT_CONFIG))) {
    inputs.default_configs << QString::fromUtf8(BASTIVO_DEFAULT_CONFIG);
  }
#if defined(BASTIVO_SOURCE_CONFIG) && defined(BASTIVO_BUILD_DIR)
  // A program run from the build tree has no installed default yet.
  if (inputs.program_dir.startsWith(QString::fromUtf8(BASTIVO_BUILD_DIR) + QLatin1Char('/'))) {
    // The slash appended in the test keeps a sibling such as /src/build2 from passing for
    // /src/build.
    inputs.default_configs << QString::fromUtf8(BASTIVO_SOURCE_CONFIG);
  }
#endif
  return inputs;
}

}  // namespace bastivo
