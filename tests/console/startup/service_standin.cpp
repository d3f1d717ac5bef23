#include "tests/console/startup/service_standin.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QThread>

namespace bastivo::test {

namespace {

constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=%1/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// A D-Bus path cannot hold a dot, so systemd writes it as _2e, its hexadecimal ASCII code.
constexpr char kUnitPath[] = "/org/freedesktop/systemd1/unit/quillon_2eservice";

class Systemd : public QDBusVirtualObject {
 public:
  explicit Systemd(StandInState& state) : state_(state) {}
  QString introspect(const QString&) const override { return {}; }

  // Records the call before judging it, so refused and unknown ones are listed too. Each branch
  // fills the one reply sent at the end; without it a blocking caller would wait for its timeout.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QMutexLocker locker(&state_.lock);
    const QString member = message.member();
    state_.calls << member;
    QDBusMessage reply;
    if (member == QLatin1String("LoadUnit")) {
      // systemd answers every name with an object; an unknown unit's
      // LoadState is "not-found".
      if (message.arguments().value(0).toString() == QLatin1String("quillon.service")) {
        reply = message.createReply(QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kUnitPath))));
      } else {
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), QStringLiteral("no"));
      }
    } else if (member == QLatin1String("Get") && message.path() == QLatin1String(kUnitPath)) {
      const QString property = message.arguments().value(1).toString();
      QString value;
      if (property == QLatin1String("LoadState")) value = state_.installed ? QStringLiteral("loaded") : QStringLiteral("not-found");
      // A unit that is not installed reads as inactive, whatever state the test has set.
      if (property == QLatin1String("ActiveState")) value = state_.installed ? state_.active_state : QStringLiteral("inactive");
      reply = message.createReply(QVariant::fromValue(QDBusVariant(value)));
    } else if (member == QLatin1String("StartUnit") || member == QLatin1String("StopUnit")) {
      if (!state_.accept_control || !state_.installed) {
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         QStringLiteral("refused"));
      } else {
        // The state moves at once, with no pending step: StartUnit on "deactivating" gives
        // "active". No job signal follows, so the reply is all a caller gets.
        state_.active_state = member == QLatin1String("StartUnit") ? QStringLiteral("active") : QStringLiteral("inactive");
        reply = message.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"))));
      }
    } else {
      reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }
    connection.send(reply);
    return true;
  }

 private:
  StandInState& state_;
};

class Polkit : public QDBusVirtualObject {
 public:
  explicit Polkit(StandInState& state) : state_(state) {}
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QMutexLocker locker(&state_.lock);
    // Returning false leaves the answer to QtDBus, which sends an error of its own; such a call is
    // not recorded.
    if (message.member() != QLatin1String("CheckAuthorization")) return false;
    const QList<QVariant> args = message.arguments();
    // Argument 1 is the action and argument 3 the flags, where 1 allows a password prompt. Tests
    // compare the resulting entry letter for letter.
    state_.calls << QStringLiteral("CheckAuthorization %1 %2").arg(args.value(1).toString()).arg(args.value(3).toUInt());
    // polkit's result has the signature (bba{ss}): authorized, challenge, details. The map stays
    // empty but must still be opened with its types to give that signature.
    QDBusArgument result;
    result.beginStructure();
    result << state_.authorized << false;
    result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    result.endMap();
    result.endStructure();
    connection.send(message.createReply(QVariant::fromValue(result)));
    return true;
  }

 private:
  StandInState& state_;
};

}  // namespace

// An early return leaves address_ empty, which Started reports as false, and the environment
// untouched.
PrivateSystemBus::PrivateSystemBus() : previous_(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")) {
  QFile config(dir_.filePath(QStringLiteral("bus.conf")));
  if (!config.open(QIODevice::WriteOnly)) return;
  config.write(QString::fromLatin1(kBusConfig).arg(dir_.path()).toUtf8());
  config.close();
  // With --nofork the daemon stays the child process that the destructor can terminate.
  daemon_.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                 QStringLiteral("--config-file=") + config.fileName()});
  if (!daemon_.waitForStarted(5000)) return;
  // Ends with a full line, or when 5 seconds bring no output or the daemon exits.
  while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  if (!address_.isEmpty()) qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
}

PrivateSystemBus::~PrivateSystemBus() {
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous_);
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) daemon_.kill();
    daemon_.waitForFinished(3000);
  }
}

// The handlers are created inside the queued call so that they live in thread_ and can be children
// of owner_. The blocking connection holds the constructor until registration is over, so
// registered_ can be read without the lock.
ServiceStandIn::ServiceStandIn(const QString& address) : thread_(new QThread) {
  thread_->start();
  owner_ = new QObject;
  owner_->moveToThread(thread_);
  QMetaObject::invokeMethod(
      owner_,
      [this, address] {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("service-stand-in"));
        auto* systemd = new Systemd(state_);
        auto* polkit = new Polkit(state_);
        systemd->setParent(owner_);
        polkit->setParent(owner_);
        registered_ = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.systemd1")) &&
                      bus.registerService(QStringLiteral("org.freedesktop.PolicyKit1")) &&
                      bus.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), systemd,
                                                QDBusConnection::SubPath) &&
                      bus.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), polkit);
      },
      Qt::BlockingQueuedConnection);
}

// Disconnecting comes first so that no call reaches a deleted handler. The thread quits only
// afterwards, because the blocking call needs its event loop to run.
ServiceStandIn::~ServiceStandIn() {
  QMetaObject::invokeMethod(
      owner_,
      [this] {
        QDBusConnection::disconnectFromBus(QStringLiteral("service-stand-in"));
        delete owner_;
      },
      Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete thread_;
}

void ServiceStandIn::SetInstalled(bool installed) {
  QMutexLocker locker(&state_.lock);
  state_.installed = installed;
}

void ServiceStandIn::SetActiveState(const QString& state) {
  QMutexLocker locker(&state_.lock);
  state_.active_state = state;
}

// StartUnit and StopUnit do not look at this flag; SetAcceptControl is what makes them fail.
void ServiceStandIn::SetAuthorized(bool authorized) {
  QMutexLocker locker(&state_.lock);
  state_.authorized = authorized;
}

void ServiceStandIn::SetAcceptControl(bool accept) {
  QMutexLocker locker(&state_.lock);
  state_.accept_control = accept;
}

QString ServiceStandIn::ActiveState() {
  QMutexLocker locker(&state_.lock);
  return state_.active_state;
}

// Returns a copy, so calls that arrive later do not change the list a test is comparing.
QStringList ServiceStandIn::Calls() {
  QMutexLocker locker(&state_.lock);
  return state_.calls;
}

void ServiceStandIn::ClearCalls() {
  QMutexLocker locker(&state_.lock);
  state_.calls.clear();
}

}  // namespace bastivo::test
