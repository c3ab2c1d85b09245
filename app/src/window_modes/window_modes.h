// The panel's two window modes. Click-through: the caption area lets clicks pass to the windows
// behind while the top column (window bar, banners, controls) stays clickable, through the
// window's input region (an X11 input shape). Mini mode: the window becomes an 84 × 84 orb and
// returns to its earlier size and place. Both are switched here; the screen reports the top
// column's height and shows the orb while `mini` is set.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

namespace parlivo {

class WindowManager;

// What the modes need of the live panel.
struct WindowModePanel {
  std::function<bool()> mounted;
  // The click-through hot key (Ctrl+Shift+M) is registered.
  std::function<bool()> hotkeyReady;
  // The pill shows "passthrough" (the session's phase is kept aside).
  std::function<void()> enterPassthrough;
  // The pill shows the session's phase as it is now.
  std::function<void()> leavePassthrough;
  std::function<void(const QString& message, bool ok)> toast;
  // Closes the settings and history overlays.
  std::function<void()> closeOverlays;
  // Runs `fn` after the next frame (default: on the next turn of the event loop).
  std::function<void(std::function<void()> fn)> afterNextFrame;
  // The panel's remembered frame as it can be shown on the displays now (default: unchanged).
  std::function<QRect(QRect frame)> reachableFrame;
};

class WindowModes : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with the live panel")
  Q_PROPERTY(bool clickThrough READ clickThrough NOTIFY clickThroughChanged)
  Q_PROPERTY(bool mini READ mini NOTIFY miniChanged)

 public:
  static constexpr QSize kOrbSize{84, 84};
  static constexpr QSize kPanelMinimum{320, 240};
  static constexpr QSize kDefaultSize{400, 720};
  static inline const QString kRefusedText = QStringLiteral("无法开启点击穿透：快捷键 Ctrl+Shift+M 未能注册");

  WindowModes(WindowManager& window, WindowModePanel panel, QObject* parent = nullptr);

  bool clickThrough() const { return clickThrough_; }
  bool mini() const { return mini_; }
  double topHeight() const { return topHeight_; }
  bool ignoringMouse() const { return ignoringMouse_; }
  QSize savedSize() const { return savedSize_; }
  std::optional<QPoint> savedPosition() const { return savedPosition_; }

  // On or off; on is refused (a warning toast, the phase left alone) without the hot key.
  Q_INVOKABLE void setClickThrough(bool on) { _setClickThrough(on); }
  Q_INVOKABLE void toggleClickThrough() { _setClickThrough(!clickThrough_); }
  void _setClickThrough(bool on);
  // Measures the top column and tells the window what to do with the pointer.
  void applyClickThrough();
  // The screen laid out its top column at this height (after every change).
  Q_INVOKABLE void topColumnMeasured(double height);
  // A pointer move over the panel, `y` within it.
  Q_INVOKABLE void _onPointerHover(double y);

  Q_INVOKABLE void enterMini() { _enterMini(); }
  Q_INVOKABLE void exitMini() { _exitMini(); }
  void _enterMini();
  void _exitMini();

  // The part of the window that stays clickable while click-through is on.
  QRect interactiveRect() const;

 signals:
  void clickThroughChanged();
  void miniChanged();

 private:
  bool mounted() const { return !panel_.mounted || panel_.mounted(); }
  void tellWindow();

  WindowManager& window_;
  WindowModePanel panel_;
  bool clickThrough_ = false;
  double topHeight_ = 0;
  double measuredTop_ = 0;
  bool ignoringMouse_ = false;
  bool mini_ = false;
  QSize savedSize_ = kDefaultSize;
  std::optional<QPoint> savedPosition_;
};

}  // namespace parlivo
