// A base directory for one console run: config.xml in front of a real
// backend on a free port, with the operation log switched on.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "tests/support/origin.h"

namespace bastivo::test {

class SiteFixture {
 public:
  // detect_only: the firewall only detects (detect_only="1").
  explicit SiteFixture(bool detect_only = false);
  QString Path() const { return dir_.path(); }
  quint16 Port() const { return port_; }
  // The operations of the operation log, in order ("Initial", ...).
  QStringList Operations() const;
  // Whether the engine answers a request on its port with the backend's
  // response.
  bool EngineAnswers() const;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<Origin> origin_;
  quint16 port_ = 0;
};

// Leaves the engine stopped and freed, whatever a test left behind.
void ResetEngine();

}  // namespace bastivo::test
