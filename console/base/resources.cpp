/*
 * Registers the compiled-in resources and installs Qt's Chinese texts, two steps that do not
 * depend on each other.
 */
#include "console/base/resources.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtGlobal>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper stays at global scope.
static void init_console_resources() { Q_INIT_RESOURCE(console); }

namespace bastivo {

void InitConsoleResources() {
  static const bool registered = (init_console_resources(), true);
  (void)registered;
}

bool InstallQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Never installed, so it is freed now instead of living until the application object goes.
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace bastivo
