// The program's life as the host offers it to the interface: whether the status item is shown
// (then a hidden window can come back through it), the user's requests to end the program (the
// status item's "退出 Parlivo", Ctrl+Q in the main window) and the end itself. Without a
// listener for those requests the program ends at once.
#pragma once

#include <QPointer>

#include "parlivo/platform.h"
#include "tray/status_bar_controller.h"

class QWindow;

namespace parlivo::host {

class HostLifecycle final : public AppLifecycle {
  Q_OBJECT
 public:
  // Ctrl+Q in `window` asks to quit.
  explicit HostLifecycle(QWindow* window, QObject* parent = nullptr);

  // The status item the program has, once the channels exist.
  void setStatusBar(StatusBarController* statusBar);

  bool hasStatusItem() const override;
  void quit() override;

  // What the status item's quit entry and Ctrl+Q do.
  void requestQuit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWindow> window_;
  QPointer<StatusBarController> statusBar_;
};

}  // namespace parlivo::host
