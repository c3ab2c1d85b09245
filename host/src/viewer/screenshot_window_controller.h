// The native screenshot viewer: one floating, resizable window on a black background, built by
// the first "show" and kept (closing only hides it). It fits the image to the window, zooms,
// steps through the images with the arrow keys (wrapping around) and hides on Escape while it
// is the active window, and keeps its frame in the preference "screenshot.window.frame".
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <memory>
#include <optional>

#include "parlivo/platform.h"

class QWidget;

namespace parlivo::host {

class ScreenshotView;

class ScreenshotWindowController final : public QObject {
  Q_OBJECT
 public:
  static inline const QString kFrameKey = QStringLiteral("screenshot.window.frame");
  static constexpr QSize kInitialSize{1000, 700};
  static constexpr QSize kMinimumSize{320, 240};

  explicit ScreenshotWindowController(Preferences& preferences, QObject* parent = nullptr);
  ~ScreenshotWindowController() override;

  // Shows the image at `index` (clamped) of `paths`: true when it was loaded and the window is
  // shown. On false nothing changes.
  bool show(const QStringList& paths, qint64 index);
  // Moves `d` images on, wrapping around, past images that cannot be loaded; with fewer than
  // two paths nothing happens.
  void step(int d);

  QWidget* window() const;
  ScreenshotView* view() const { return view_; }
  int index() const { return index_; }
  const QStringList& paths() const { return paths_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  bool loadCurrent();
  void fitImage();
  void saveFrame();
  std::optional<QRect> savedFrame() const;
  QSize defaultFrame(std::optional<QSize> image) const;
  bool handleKey(QObject* receiver, int key);

  Preferences& preferences_;
  std::unique_ptr<QWidget> window_;
  ScreenshotView* view_ = nullptr;
  QStringList paths_;
  int index_ = 0;
  bool restoredFrame_ = false;
};

}  // namespace parlivo::host
