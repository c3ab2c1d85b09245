// One running program per user. The first launch listens on a local socket; a later launch
// connects, asks it to show its window and ends. The socket is kept in $XDG_RUNTIME_DIR, else
// in the temporary folder under a name with the user id; only the user may connect.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace parlivo::host {

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  enum class Role { Primary, HandedOver };

  explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);

  static QString defaultSocketPath();

  // HandedOver: a running program was asked to show its window; this one should end.
  // Primary: this program now serves later launches (or runs alone when it cannot listen).
  Role claim();

  // Called when a later launch asks this program to show its window.
  void onShowRequested(std::function<void()> show) { show_ = std::move(show); }

 private:
  bool handOver();
  void onConnection();

  QString path_;
  QLocalServer server_;
  std::function<void()> show_;
};

}  // namespace parlivo::host
