// A firewall base directory for console page tests: a real config.xml in a
// fresh temporary directory, made the working directory, and the engine
// initialised from it as the console does at start-up. The settings and log
// viewer tests share it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "control/engine_control.h"

namespace bastivo::test {

// Shop in front of 127.0.0.1:8080 on port 8000, all three logs on.
inline const char kBaseConfig[] = R"(<?xml version="1.0"?>
<site name="Shop" url="shop.example" ip="127.0.0.1" port="8080" listen_port="8000" ttl="30">
 <policy type="static">
  <filter type="file" enable="1"/>
 </policy>
 <log>
  <file type="access" name=" " enable="1"/>
  <file type="attack" name=" " enable="1"/>
  <file type="system" name="operation.log" enable="1"/>
 </log>
</site>
)";

class EngineBaseDir {
 public:
  // Writes config (the default above when null) and initialises the engine.
  explicit EngineBaseDir(const char* config = nullptr) : previous_(QDir::currentPath()) {
    QDir(dir_.path()).mkpath(QStringLiteral("logfiles/access"));
    QDir(dir_.path()).mkpath(QStringLiteral("logfiles/attack"));
    Write(QStringLiteral("config.xml"), config != nullptr ? config : kBaseConfig);
    QDir::setCurrent(dir_.path());
    Initialize();
  }
  ~EngineBaseDir() {
    engine_quit();
    QDir::setCurrent(previous_);
  }
  EngineBaseDir(const EngineBaseDir&) = delete;
  EngineBaseDir& operator=(const EngineBaseDir&) = delete;

  // What a restart of the console does with the configuration.
  void Restart() {
    engine_quit();
    Initialize();
  }

  QString Path(const QString& relative = QString()) const {
    return relative.isEmpty() ? dir_.path() : dir_.path() + QLatin1Char('/') + relative;
  }
  void Write(const QString& relative, const QByteArray& content) const {
    QFile file(Path(relative));
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.fileName()));
    file.write(content);
  }
  QByteArray Read(const QString& relative) const {
    QFile file(Path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Lines of the operation log naming the operation.
  int OperationEntries(const char* operation) const {
    return static_cast<int>(Read(QStringLiteral("logfiles/operation.log"))
                                .count(QByteArray("] [ ") + operation + QByteArray(" ] [")));
  }

 private:
  void Initialize() { engine_initialize(QDir::toNativeSeparators(dir_.path()).toLocal8Bit().constData()); }

  QString previous_;
  QTemporaryDir dir_;
};

}  // namespace bastivo::test
