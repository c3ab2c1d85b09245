#include "process/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>

#include "parlivo/log.h"

namespace parlivo::host {
namespace {
constexpr int kConnectTimeoutMs = 1000;
constexpr int kAnswerTimeoutMs = 2000;
const QByteArray kShow = "show\n";
const QByteArray kShown = "ok\n";
}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

QString SingleInstance::defaultSocketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/parlivo.socket");
  return QDir::tempPath() + QStringLiteral("/parlivo-%1.socket").arg(::getuid());
}

bool SingleInstance::handOver() {
  // A socket of another user is never trusted (the temporary folder is shared).
  const QFileInfo info(path_);
  if (!info.exists() || info.ownerId() != ::getuid()) return false;
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(kShow);
  if (!socket.waitForBytesWritten(kConnectTimeoutMs)) return false;
  // The running program confirms; without an answer it is taken as gone.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAnswerTimeoutMs)) return false;
  }
  return socket.readLine() == kShown;
}

SingleInstance::Role SingleInstance::claim() {
  // Two launches at once: the second waits until the first listens.
  QLockFile lock(path_ + QStringLiteral(".lock"));
  lock.setStaleLockTime(5000);
  lock.tryLock(5000);
  if (handOver()) return Role::HandedOver;
  QLocalServer::removeServer(path_);  // a socket left by a program that is gone
  if (!server_.listen(path_))
    logLine(QStringLiteral("[host] cannot listen for later launches at %1: %2").arg(path_, server_.errorString()));
  return Role::Primary;
}

void SingleInstance::onConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->canReadLine()) {
        if (socket->readLine() != kShow) continue;
        if (show_) show_();
        socket->write(kShown);
        socket->flush();
      }
    });
  }
}

}  // namespace parlivo::host
