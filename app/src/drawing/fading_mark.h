// A small mark in one colour (the caret after a live partial, the status pill's dot) whose
// opacity fades back and forth (FadeCycle) while it runs, without drawing the whole window for
// its own sake. Every frame the window draws shows the mark at the opacity of that moment; between
// frames, where the window draws with OpenGL on the GUI thread (as it does without a graphics
// device) and the window system takes pixels straight onto the window (WindowPixels), the mark
// writes its own few pixels over what that frame drew under it, read from the frame. Where that
// cannot be done (another platform, graphics API or render thread; the mark inside a layer,
// transformed, or with something drawn over it), it asks the window for frames at its rate
// instead. Either way it changes every `kTickMs`, with the window's other marks (MarkTicker).
//
// QML: `FadingMark { color: …; radius: 1; fadeFrom: 0; fadeTo: 1; fadeMs: 900; running: visible }`.
// While not running it shows at `fadeFrom`. The mark sets its own `opacity` where it asks for
// frames without writing pixels (QML leaves it alone).
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <atomic>
#include <memory>

#include "drawing/fade_cycle.h"

class QSGImageNode;
class QSGOpacityNode;

namespace parlivo {

class WindowPixels;

namespace fading_mark {
struct Link;
}

class FadingMark : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(qreal fadeFrom READ fadeFrom WRITE setFadeFrom NOTIFY fadeChanged)
  Q_PROPERTY(qreal fadeTo READ fadeTo WRITE setFadeTo NOTIFY fadeChanged)
  Q_PROPERTY(int fadeMs READ fadeMs WRITE setFadeMs NOTIFY fadeChanged)
  // A QEasingCurve type (QML: Easing.InOutSine).
  Q_PROPERTY(int easing READ easing WRITE setEasing NOTIFY fadeChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
  // Whether the mark writes its pixels between the window's frames at present.
  Q_PROPERTY(bool drawsBetweenFrames READ drawsBetweenFrames NOTIFY drawsBetweenFramesChanged)

 public:
  // The longest time between two changes of the mark while it runs.
  static constexpr int kTickMs = 60;

  explicit FadingMark(QQuickItem* parent = nullptr);
  ~FadingMark() override;

  QColor color() const { return color_; }
  void setColor(const QColor& color);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  qreal fadeFrom() const { return cycle_.from; }
  void setFadeFrom(qreal value);
  qreal fadeTo() const { return cycle_.to; }
  void setFadeTo(qreal value);
  int fadeMs() const { return cycle_.eachWayMs; }
  void setFadeMs(int ms);
  int easing() const { return int(cycle_.easing); }
  void setEasing(int type);
  bool running() const { return running_; }
  void setRunning(bool running);
  bool drawsBetweenFrames() const { return drawsBetweenFrames_; }

  // The opacity the mark has now.
  double opacityNow() const;

  // One step of the window's mark clock (MarkTicker): the mark wrote its pixels, wants a frame
  // to show its opacity, or has nothing to do.
  enum class Tick { Nothing, Wrote, WantsFrame };
  Tick tick();
  WindowPixels* pixels() const { return pixels_; }

 signals:
  void colorChanged();
  void radiusChanged();
  void fadeChanged();
  void runningChanged();
  void drawsBetweenFramesChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  // Whether the pixels between frames can be written at all in this window.
  enum class Between { Unknown, Possible, Impossible };
  // Whether the last frame showed the mark as drawn, nothing over it.
  enum class Seen { Unknown, Clear, Covered };

  void attachTo(QQuickWindow* window);
  void afterSynchronizing();
  void afterRendering();
  void restartTicks();
  void setDrawsBetweenFrames(bool on);
  void syncNodes();
  void refreshImage(qreal dpr);
  QImage expectedOver(const QImage& under, double opacity) const;

  QColor color_ = Qt::black;
  qreal radius_ = 0;
  FadeCycle cycle_{1.0, 1.0, 1000, QEasingCurve::Linear};
  bool running_ = false;
  QElapsedTimer since_;
  bool ticking_ = false;

  QPointer<QQuickWindow> window_;
  QMetaObject::Connection syncHook_, renderHook_;
  std::atomic<Between> between_{Between::Unknown};  // decided on the thread that draws
  WindowPixels* pixels_ = nullptr;  // owned by the window
  std::shared_ptr<fading_mark::Link> link_;

  // The mark as the last frame drew it: its pixels, where (window device pixels), the part of it
  // not clipped away, the opacity from the items above it, the mark's own opacity.
  QImage image_;
  QSizeF imageSize_;
  QColor imageColor_;
  qreal imageRadius_ = 0;
  QRect deviceRect_, visibleRect_;
  QImage visiblePart_;  // the part of the picture in visibleRect_
  double inheritedOpacity_ = 1;
  double frameOpacity_ = 1;
  Seen seen_ = Seen::Unknown;
  bool underConfirmed_ = false;  // the last frame showed the pixels read under the mark still there
  QImage lastWritten_;
  bool drawsBetweenFrames_ = false;
};

}  // namespace parlivo
