// The window management service on the main window: geometry, visibility, stays-on-top, close
// interception and click-through (an X11 input shape). Without a window manager (a bare X
// server) the window places and sizes itself; requests only a window manager can honour
// (minimise, full screen, taskbar) are passed on to it and otherwise have no effect.
#pragma once

#include <QPoint>
#include <QPointer>
#include <optional>

#include "parlivo/platform.h"
#include "window/main_window.h"

namespace parlivo::host {

class QtWindowManager final : public WindowManager {
  Q_OBJECT
 public:
  explicit QtWindowManager(MainWindow* window, QObject* parent = nullptr);

  bool isVisible() const override;
  bool isMinimized() const override;
  bool isMaximized() const override;
  bool isFullScreen() const override;
  QSize size() const override;
  QPoint position() const override;

  void setSize(QSize size) override;
  void setPosition(QPoint topLeft) override;
  void setMinimumSize(QSize size) override;
  void setResizable(bool resizable) override;
  void setAlwaysOnTop(bool onTop) override;
  void setTitleBarHidden(bool hidden, bool buttonsVisible) override;
  void setSkipTaskbar(bool skip) override;
  void setHasShadow(bool shadow) override;
  void setFullScreen(bool fullScreen) override;
  void unmaximize() override;
  void restore() override;
  void show() override;
  void hide() override;
  void focus() override;
  void startDragging() override;
  void setPreventClose(bool prevent) override;
  bool setIgnoreMouseEvents(bool ignore, QRect interactiveRect) override;
  void whenReadyToShow(std::function<void()> ready) override;

  bool preventsClose() const { return preventClose_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onCloseAsked();
  void applySizeLimits();
  // Qt makes a new X window when the flags of a hidden window changed: what was set on the old
  // one through X (input shape, taskbar state) goes onto the new one.
  void reapplyIfRecreated();

  QPointer<MainWindow> window_;
  QSize minimum_ = MainWindow::kMinimumSize;
  bool resizable_ = true;
  bool preventClose_ = false;
  bool hasShadow_ = true;
  WId nativeId_ = 0;
  std::optional<QRect> inputRegion_;  // click-through: only this part takes the pointer
  std::optional<bool> skipTaskbar_;
  // A drag that moves the window by hand (no window manager to do it).
  bool dragging_ = false;
  QPoint dragPointerStart_;
  std::optional<QPoint> lastPress_;  // global position of the last press in the window
  QPoint dragWindowStart_;
};

}  // namespace parlivo::host
