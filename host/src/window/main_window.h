// The main window: a frameless, translucent Qt Quick window in which the interface draws. It
// keeps itself within its minimum and maximum size (also against a resize from outside, which
// a bare X server does not refuse), and turns every close request into a signal: what a close
// does is decided by the window manager service.
#pragma once

#include <QQuickWindow>

namespace parlivo::host {

class MainWindow final : public QQuickWindow {
  Q_OBJECT
 public:
  static constexpr QSize kContentSize{400, 720};
  static constexpr QSize kMinimumSize{320, 240};

  MainWindow();

  // Centres the window in the available area of its screen, shrunk to it where it is larger
  // (never below the minimum size).
  void centreOnScreen();

  // The size within the window's minimum and maximum size.
  QSize bounded(QSize size) const;

 signals:
  // The title-bar button, the window manager's close command or QWindow::close().
  void closeAsked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace parlivo::host
