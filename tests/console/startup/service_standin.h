// A private system bus (a dbus-daemon of the test's own) with a stand-in for
// systemd and polkit on it: the unit quillon.service with a state the test
// sets, and an authority that grants or refuses the right to manage units.
#pragma once

#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QThread;

namespace bastivo::test {

// Starts dbus-daemon on a socket in a temporary directory and points
// DBUS_SYSTEM_BUS_ADDRESS at it; stops it and restores the variable when
// destroyed.
class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  bool Started() const { return !address_.isEmpty(); }
  QString Address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QByteArray previous_;
};

// What the stand-in holds and records; shared with its thread.
struct StandInState {
  QMutex lock;
  bool installed = true;
  QString active_state = QStringLiteral("active");
  bool authorized = true;
  bool accept_control = true;
  QStringList calls;  // "CheckAuthorization 1", "LoadUnit", "StartUnit", "StopUnit", ...
};

// systemd1 and PolicyKit1 on the bus at address, answered from a thread of
// their own so that the console's calls (blocking ones too) are served while
// the test's thread waits.
class ServiceStandIn {
 public:
  explicit ServiceStandIn(const QString& address);
  ~ServiceStandIn();
  bool Registered() const { return registered_; }

  void SetInstalled(bool installed);
  void SetActiveState(const QString& state);
  void SetAuthorized(bool authorized);
  void SetAcceptControl(bool accept);
  QString ActiveState();
  QStringList Calls();
  void ClearCalls();

 private:
  StandInState state_;
  QThread* thread_;
  QObject* owner_ = nullptr;  // lives in thread_
  bool registered_ = false;
};

// A private bus with the stand-in on it, for one test.
struct StandInBus {
  PrivateSystemBus bus;
  ServiceStandIn standin{bus.Address()};
  bool Ready() const { return bus.Started() && standin.Registered(); }
};

}  // namespace bastivo::test
