#include "console/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace bastivo {

namespace {

constexpr char kRaiseRequest[] = "raise\n";

QString runtime_dir() {
  // XDG_RUNTIME_DIR, or Qt's private per-user fallback with mode 0700; never
  // a directory that other users share.
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  return QDir(dir).absolutePath();
}

}  // namespace

CSingleInstance::CSingleInstance(const QString& name, QObject* parent) : QObject(parent) {
  const QString dir = runtime_dir();
  lock_path_ = dir + QLatin1Char('/') + name + QStringLiteral(".lock");
  socket_path_ = dir + QLatin1Char('/') + name + QStringLiteral(".socket");
}

CSingleInstance::~CSingleInstance() { Release(); }

void CSingleInstance::Release() {
  if (server_) {
    server_->close();
    QLocalServer::removeServer(socket_path_);
  }
  if (lock_) lock_->unlock();
  lock_.reset();
}

bool CSingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(lock_path_);
  // The console runs for days: only a lock whose process has gone is stale,
  // never one that is merely old.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return true;
  lock_.reset();
  return false;
}

bool CSingleInstance::Listen() {
  if (!lock_) return false;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock, so a socket left there belongs to a copy that died.
  QLocalServer::removeServer(socket_path_);
  if (!server_->listen(socket_path_)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // One line per request; anything else from the socket is ignored.
        while (peer->canReadLine()) {
          if (peer->readLine() == kRaiseRequest) emit RaiseRequested();
        }
      });
    }
  });
  return true;
}

bool CSingleInstance::NotifyRunning(int timeout_ms) const {
  QDeadlineTimer deadline(timeout_ms);
  // The first copy may be starting at this moment and not listen yet.
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
      socket.write(kRaiseRequest);
      socket.flush();
      const bool sent = socket.bytesToWrite() == 0 ||
                        socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
      socket.disconnectFromServer();
      return sent;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
}

}  // namespace bastivo
