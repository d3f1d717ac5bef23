// The background service "Quillon Service": the systemd unit quillon.service,
// reached over the system bus. The console's engine and the service take
// turns; this is how the console stops and starts the service.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QDBusMessage;

namespace bastivo {

inline constexpr char kServiceUnit[] = "quillon.service";

// The service states that decide what a control request does.
enum class ServiceState { Stopped, StopPending, Running, Other };

// What a control request does in a state.
enum class ServiceAction { Nothing, Start, Stop, Fail };

// The unit's ActiveState as one of the states above: inactive and failed
// are stopped, deactivating is a stop pending, activating, active and
// reloading count as running; anything else is Other.
ServiceState ServiceStateFromActive(const QString& active_state);

// start = true asks for the service to run, false for it to be stopped.
ServiceAction ServiceActionFor(ServiceState state, bool start);

class CBackgroundService : public QObject {
  Q_OBJECT
 public:
  // Connects to the system bus at DBUS_SYSTEM_BUS_ADDRESS, or the standard
  // one when that is unset. Without a bus the service counts as not
  // installed.
  explicit CBackgroundService(QObject* parent = nullptr);
  ~CBackgroundService() override;

  void SetBoxParent(QWidget* window) { box_parent_ = window; }
  // Interactive (the default): the administrator may be asked for a
  // password, and the rights check waits long enough for that. Off at
  // SIGTERM and session end: nobody is asked, and every call is short.
  void SetInteractive(bool interactive) { interactive_ = interactive; }
  bool Interactive() const { return interactive_; }

  // True when systemd answers LoadUnit for the unit and its LoadState is not
  // "not-found". Reports nothing; waits at most a short while.
  bool IsInstalled();

  // Starts (start = true) or stops the service as the state table says,
  // after checking the right to manage units. done(ok, state) runs later on
  // this thread with the result and the state last seen; refused rights and
  // a missing unit are shown as error boxes first.
  using ControlDone = std::function<void(bool ok, ServiceState state)>;
  void Control(bool start, ControlDone done);

 private:
  void CheckRights(std::function<void(bool)> next);
  void FindUnit(std::function<void(bool found, const QString& path)> next);
  void ReadProperty(const QString& unit_path, const QString& name, std::function<void(bool, QString)> next);
  void Send(const QDBusMessage& message, int timeout_ms, std::function<void(const QDBusMessage&)> next);
  int CallTimeout() const;
  void Warn(const QString& text);

  QDBusConnection bus_;
  bool own_connection_ = false;
  QString connection_name_;
  bool interactive_ = true;
  QPointer<QWidget> box_parent_;
};

}  // namespace bastivo
