#include "interface_start.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>

#include "parlivo/log.h"
#include "platform/qt_window_manager.h"

namespace parlivo::host {
namespace {

void fail(const QString& message) {
  logLine(QStringLiteral("[host] the interface did not start: %1").arg(message));
  // Queued, so that it also ends the program when the entry fails before the event loop runs.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

void reportFirstFrame(QQuickWindow* window, QElapsedTimer sinceStart) {
  // frameSwapped may come from the render thread, queued: several may be waiting already.
  struct Once {
    QMetaObject::Connection connection;
    bool done = false;
  };
  auto once = std::make_shared<Once>();
  once->connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, sinceStart] {
    if (once->done) return;
    once->done = true;
    QObject::disconnect(once->connection);
    logLine(QStringLiteral("[host] first frame after %1 ms").arg(sinceStart.elapsed()));
#if defined(__GLIBC__)
    // What building the screen allocated and freed goes back to the system.
    ::malloc_trim(0);
#endif
  });
  window->update();
}

QCoro::Task<> run(AppHost host, QPointer<QtWindowManager> window, QElapsedTimer sinceStart) {
  try {
    co_await appMain(host);
  } catch (const std::exception& e) {
    fail(QString::fromUtf8(e.what()));
    co_return;
  } catch (...) {
    fail(QStringLiteral("unknown error"));
    co_return;
  }
  if (!window) co_return;
  reportFirstFrame(host.window, sinceStart);
  if (!window->isVisible()) window->show();
}

}  // namespace

void startInterface(AppHost host, QtWindowManager& window, QElapsedTimer sinceStart) {
  // The task keeps itself alive until it ends.
  run(std::move(host), QPointer<QtWindowManager>(&window), sinceStart);
}

}  // namespace parlivo::host
