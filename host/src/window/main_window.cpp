#include "window/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSurfaceFormat>

#include "parlivo/window_fit.h"

namespace parlivo::host {

MainWindow::MainWindow() {
  // An alpha channel, so that only what the interface draws is seen.
  QSurfaceFormat format = requestedFormat();
  format.setAlphaBufferSize(8);
  setFormat(format);
  setColor(Qt::transparent);
  setFlags(Qt::Window | Qt::FramelessWindowHint);
  setTitle(QStringLiteral("Parlivo"));
  setMinimumSize(kMinimumSize);
  resize(kContentSize);
  centreOnScreen();
}

void MainWindow::centreOnScreen() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  setGeometry(centredFrame(size(), minimumSize(), s->availableGeometry()));
}

QSize MainWindow::bounded(QSize size) const { return size.expandedTo(minimumSize()).boundedTo(maximumSize()); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window is never destroyed by a close: it keeps its scene and its X window.
  event->ignore();
  emit closeAsked();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QQuickWindow::resizeEvent(event);
  const QSize wanted = bounded(size());
  if (wanted != size()) {
    // Undo a size the window does not allow, once the current resize has been handled.
    QMetaObject::invokeMethod(
        this,
        [this] {
          const QSize w = bounded(size());
          if (w != size()) resize(w);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace parlivo::host
