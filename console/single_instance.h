// One console per user: a lock file and a local socket in the user's runtime
// directory. A second copy asks the first, through the socket, to come
// forward, and ends.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace bastivo {

class CSingleInstance : public QObject {
  Q_OBJECT
 public:
  // name: the program's name; the lock is <runtime dir>/<name>.lock and the
  // socket <runtime dir>/<name>.socket, both absolute paths.
  explicit CSingleInstance(const QString& name, QObject* parent = nullptr);
  ~CSingleInstance() override;

  // True when this is the only running copy; the lock is then held for the
  // life of this object. Needs no application object.
  bool Acquire();
  // For the copy that holds the lock: listens for later copies. Needs the
  // application's event loop. False when the socket cannot be opened.
  bool Listen();
  // For a copy that did not get the lock: asks the running one to come
  // forward. Waits at most timeout_ms for it to be listening.
  bool NotifyRunning(int timeout_ms = 3000) const;
  // Stops answering later copies and lets the lock go (end of shut-down).
  void Release();

  QString LockPath() const { return lock_path_; }
  QString SocketPath() const { return socket_path_; }

 signals:
  // A later copy asked this one to come forward.
  void RaiseRequested();

 private:
  QString lock_path_;
  QString socket_path_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace bastivo
