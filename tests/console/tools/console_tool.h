// What the console tools share: an isolated desktop, the CJK font, and the
// shipped configuration loaded from a temporary base directory.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "control/engine_control.h"
#include "control/log_directories.h"
#include "tests/console/support/console_test.h"

namespace bastivo::tools {

// Copies data/config.xml into `base`, makes the log directories, changes
// into it and initialises the engine there. False (with a message) on
// failure.
inline bool LoadShippedConfig(const QTemporaryDir& base) {
  if (!base.isValid() || !QFile::copy(BASTIVO_SOURCE_DIR "/data/config.xml", base.filePath("config.xml")) ||
      create_log_directories(base.path().toStdString()) != 0 || !QDir::setCurrent(base.path())) {
    std::fprintf(stderr, "cannot prepare a base directory\n");
    return false;
  }
  engine_initialize(base.path().toUtf8().constData());
  return true;
}

}  // namespace bastivo::tools
