#include "console/background_service.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <atomic>
#include <cstdio>

#include "console/base/message_box.h"
#include "console/console_texts.h"

namespace bastivo {

namespace {

constexpr char kSystemd[] = "org.freedesktop.systemd1";
constexpr char kSystemdPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";
constexpr char kPolkit[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kPolkitAuthority[] = "org.freedesktop.PolicyKit1.Authority";
// The action systemd itself asks polkit about when a client wants to start or stop a unit.
constexpr char kManageUnits[] = "org.freedesktop.systemd1.manage-units";

// Long enough for an administrator to read the password prompt and answer.
constexpr int kInteractiveTimeoutMs = 120000;
// For lookups that raise no prompt; calls that may wait for a password take the interactive
// timeout instead.
constexpr int kCallTimeoutMs = 10000;
// At SIGTERM the desktop is going away and nobody can answer a prompt.
constexpr int kShortTimeoutMs = 2000;
// IsInstalled makes two blocking calls with this limit, so its caller can be held for up to 6
// seconds.
constexpr int kQueryTimeoutMs = 3000;

// polkit's CheckAuthorization flag that lets the agent ask for a password.
constexpr uint kAllowUserInteraction = 1;

QString next_connection_name() {
  // Qt keeps connections by name for the whole process, and connecting under a name in use would
  // give back the existing connection. The counter keeps the names apart, also between threads:
  // bastivo-system-bus-0, then -1.
  static std::atomic<int> serial{0};
  return QStringLiteral("bastivo-system-bus-%1").arg(serial.fetch_add(1));
}

QString property_value(const QDBusMessage& reply) {
  // Error replies, timeouts among them, become an empty string, which the callers treat as a
  // failed read.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

}  // namespace

ServiceState ServiceStateFromActive(const QString& active_state) {
  // A failed unit is not running and may be started again, so it counts as stopped. In the same
  // way a unit still activating counts as running, so that it can be stopped. A state not listed
  // here becomes Other, which ServiceActionFor refuses to act on.
  if (active_state == QLatin1String("inactive") || active_state == QLatin1String("failed")) {
    return ServiceState::Stopped;
  }
  if (active_state == QLatin1String("deactivating")) return ServiceState::StopPending;
  if (active_state == QLatin1String("activating") || active_state == QLatin1String("active") ||
      active_state == QLatin1String("reloading")) {
    return ServiceState::Running;
  }
  return ServiceState::Other;
}

ServiceAction ServiceActionFor(ServiceState state, bool start) {
  switch (state) {
    case ServiceState::Stopped:
    case ServiceState::StopPending:
      // While the service is stopping, a start is still sent, but a second stop would add nothing.
      return start ? ServiceAction::Start : ServiceAction::Nothing;
    case ServiceState::Running:
      return start ? ServiceAction::Nothing : ServiceAction::Stop;
    case ServiceState::Other:
      break;
  }
  return ServiceAction::Fail;
}

// QDBusConnection has no default constructor, so bus_ begins with a placeholder that both branches
// below replace.
CBackgroundService::CBackgroundService(QObject* parent) : QObject(parent), bus_(QString()) {
  const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  if (address.isEmpty()) {
    bus_ = QDBusConnection::systemBus();
    return;
  }
  // A connection of our own, so that the address in the environment is the
  // one used even after another part of the process opened the system bus.
  connection_name_ = next_connection_name();
  // A failed connection is not reported here; IsInstalled and Control find it through
  // isConnected().
  bus_ = QDBusConnection::connectToBus(address, connection_name_);
  own_connection_ = true;
}

CBackgroundService::~CBackgroundService() {
  // The shared system bus may be in use elsewhere in the process, so only a connection opened here
  // is closed.
  if (own_connection_) QDBusConnection::disconnectFromBus(connection_name_);
}

int CBackgroundService::CallTimeout() const { return interactive_ ? kCallTimeoutMs : kShortTimeoutMs; }

void CBackgroundService::Warn(const QString& text) {
  // At SIGTERM or the session's end nobody answers a box, and a modal one
  // would hold the shut-down until the process is killed.
  if (!interactive_) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return;
  }
  MessageBoxes::Show(box_parent_, BoxIcon::Error, QString::fromLatin1(kApplicationName), text);
}

bool CBackgroundService::IsInstalled() {
  if (!bus_.isConnected()) return false;
  // LoadUnit returns an object path even for a unit that has no file, so a reply alone proves
  // nothing. The LoadState read below settles it: "not-found" means not installed, while a masked
  // unit still counts as installed.
  QDBusMessage load = QDBusMessage::createMethodCall(QString::fromLatin1(kSystemd), QString::fromLatin1(kSystemdPath),
                                                     QString::fromLatin1(kManager), QStringLiteral("LoadUnit"));
  load << QString::fromLatin1(kServiceUnit);
  const QDBusMessage unit = bus_.call(load, QDBus::Block, kQueryTimeoutMs);
  if (unit.type() != QDBusMessage::ReplyMessage || unit.arguments().isEmpty()) return false;
  const QString path = unit.arguments().constFirst().value<QDBusObjectPath>().path();
  QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kSystemd), path,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QString::fromLatin1(kUnit) << QStringLiteral("LoadState");
  const QString state = property_value(bus_.call(get, QDBus::Block, kQueryTimeoutMs));
  return !state.isEmpty() && state != QLatin1String("not-found");
}

void CBackgroundService::Send(const QDBusMessage& message, int timeout_ms,
                              std::function<void(const QDBusMessage&)> next) {
  // The watcher is a child of this object, and this object is also the connection's context. If
  // the service object is destroyed first, next is never called, which is why the handlers can use
  // their captured this. A timeout arrives as an error reply, so next runs in that case too.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, timeout_ms), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [watcher, next = std::move(next)](QDBusPendingCallWatcher*) {
            // The watcher is emitting the signal at this moment and its reply is read on the next
            // line, so it must not be deleted directly.
            watcher->deleteLater();
            next(watcher->reply());
          });
}

void CBackgroundService::CheckRights(std::function<void(bool)> next) {
  QDBusMessage check = QDBusMessage::createMethodCall(QString::fromLatin1(kPolkit), QString::fromLatin1(kPolkitPath),
                                                      QString::fromLatin1(kPolkitAuthority),
                                                      QStringLiteral("CheckAuthorization"));
  // The subject is this connection: polkit finds our user and session from it.
  QDBusArgument subject;
  // QtDBus has no ready type for polkit's subject, a string followed by a map from string to
  // variant, so it is marshalled by hand. The begin and end calls must nest exactly, or the
  // message gets the wrong signature.
  subject.beginStructure();
  subject << QStringLiteral("system-bus-name");
  subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
  subject.beginMapEntry();
  subject << QStringLiteral("name") << QDBusVariant(bus_.baseService());
  subject.endMapEntry();
  subject.endMap();
  subject.endStructure();
  QDBusArgument details;
  // The map stays empty, but its key and value types must still be given because they are part of
  // the signature.
  details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
  details.endMap();
  // The flags must stay unsigned on both sides of the choice: D-Bus tells signed from unsigned
  // integers, and polkit expects the unsigned type.
  check << QVariant::fromValue(subject) << QString::fromLatin1(kManageUnits) << QVariant::fromValue(details)
        << (interactive_ ? kAllowUserInteraction : 0u) << QString();
  check.setInteractiveAuthorizationAllowed(interactive_);
  // With a prompt allowed, polkit answers only after the administrator has, hence the long
  // timeout.
  Send(check, interactive_ ? kInteractiveTimeoutMs : kShortTimeoutMs, [next](const QDBusMessage& reply) {
    // Any other error, a timeout included, counts as a refusal, even for the superuser.
    if (reply.type() != QDBusMessage::ReplyMessage) {
      // Without polkit on the bus, systemd lets only the superuser manage
      // units.
      next(reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") && geteuid() == 0);
      return;
    }
    bool authorized = false;
    if (!reply.arguments().isEmpty()) {
      const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
      bool challenge = false;
      result.beginStructure();
      // The order is fixed by the reply: first whether the caller is authorized, then whether
      // authenticating could still help. Only the first decides, so a challenge counts as a
      // refusal.
      result >> authorized >> challenge;
      result.endStructure();
    }
    next(authorized);
  });
}

void CBackgroundService::FindUnit(std::function<void(bool, const QString&)> next) {
  QDBusMessage load = QDBusMessage::createMethodCall(QString::fromLatin1(kSystemd), QString::fromLatin1(kSystemdPath),
                                                     QString::fromLatin1(kManager), QStringLiteral("LoadUnit"));
  load << QString::fromLatin1(kServiceUnit);
  Send(load, CallTimeout(), [this, next](const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      next(false, QString());
      return;
    }
    const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    ReadProperty(path, QStringLiteral("LoadState"), [next, path](bool ok, const QString& state) {
      // The path is passed on even when the unit was not found, so the receiver must check the
      // flag first.
      next(ok && state != QLatin1String("not-found"), path);
    });
  });
}

void CBackgroundService::ReadProperty(const QString& unit_path, const QString& name,
                                      std::function<void(bool, QString)> next) {
  QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kSystemd), unit_path,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QString::fromLatin1(kUnit) << name;
  Send(get, CallTimeout(), [next](const QDBusMessage& reply) {
    const QString value = property_value(reply);
    next(!value.isEmpty(), value);
  });
}

void CBackgroundService::Control(bool start, ControlDone done) {
  // Results are always delivered later, from the event loop, so that a
  // caller can rely on Control having returned first.
  auto finish = [this, done](bool ok, ServiceState state) {
    QMetaObject::invokeMethod(this, [done, ok, state] { done(ok, state); }, Qt::QueuedConnection);
  };
  if (!bus_.isConnected()) {
    Warn(MessageCatalog::Text(kTextServiceMissing));
    finish(false, ServiceState::Other);
    return;
  }
  CheckRights([this, start, finish](bool authorized) {
    if (!authorized) {
      Warn(MessageCatalog::Text(kTextServiceNeedsAdministrator));
      finish(false, ServiceState::Other);
      return;
    }
    FindUnit([this, start, finish](bool found, const QString& path) {
      if (!found) {
        Warn(MessageCatalog::Text(kTextServiceMissing));
        finish(false, ServiceState::Other);
        return;
      }
      ReadProperty(path, QStringLiteral("ActiveState"), [this, start, finish](bool ok, const QString& active) {
        if (!ok) {
          finish(false, ServiceState::Other);
          return;
        }
        const ServiceState state = ServiceStateFromActive(active);
        const ServiceAction action = ServiceActionFor(state, start);
        if (action == ServiceAction::Nothing || action == ServiceAction::Fail) {
          finish(action == ServiceAction::Nothing, state);
          return;
        }
        QDBusMessage request = QDBusMessage::createMethodCall(
            QString::fromLatin1(kSystemd), QString::fromLatin1(kSystemdPath), QString::fromLatin1(kManager),
            action == ServiceAction::Start ? QStringLiteral("StartUnit") : QStringLiteral("StopUnit"));
        request << QString::fromLatin1(kServiceUnit) << QStringLiteral("replace");
        request.setInteractiveAuthorizationAllowed(interactive_);
        // The job is only queued here; the callers wait a fixed time. systemd
        // may ask polkit again, and polkit the administrator.
        Send(request, interactive_ ? kInteractiveTimeoutMs : kShortTimeoutMs, [finish, state](const QDBusMessage& reply) {
          finish(reply.type() == QDBusMessage::ReplyMessage, state);
        });
      });
    });
  });
}

}  // namespace bastivo
