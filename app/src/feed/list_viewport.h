// The feed's viewport over a QML ListView: reads and moves its content position through the
// view's properties and invokables, and reports the view's movements and position changes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <functional>

#include "feed/feed_viewport.h"

namespace parlivo {

class ListViewport final : public QObject, public FeedViewport {
  Q_OBJECT

 public:
  struct Listener {
    std::function<void()> scrollStarted;
    std::function<void()> scrollUpdated;
    std::function<void()> scrollEnded;
    std::function<void()> positionChanged;
    // The viewport's width or height changed; told before the position changes that it causes.
    std::function<void()> resized;
  };

  ListViewport(QQuickItem* list, Listener listener, QObject* parent = nullptr);
  ~ListViewport() override;

  bool attached() const override;
  bool laidOut() const override;
  double offset() const override;
  double minExtent() const override;
  double maxExtent() const override;
  double viewportHeight() const override;
  bool moving() const override;
  void jumpTo(double offset) override;
  void animateTo(double offset, int durationMs, std::function<void()> done) override;
  void afterNextFrame(std::function<void()> fn) override;
  std::pair<int, int> builtRange() const override;
  bool isBuilt(int row) const override;
  std::optional<TileGeometry> tileGeometry(int row) const override;

 private slots:
  void onMovementStarted();
  void onMovementEnded();
  void onContentYChanged();
  void onSizeChanged();

 private:
  double number(const char* name) const;
  QQuickItem* itemAt(int row) const;
  int count() const;
  void stopAnimation();
  void onFrame();
  void runDue(quint64 frame);

  QPointer<QQuickItem> list_;
  Listener listener_;
  QPointer<QPropertyAnimation> animation_;
  std::function<void()> animationDone_;
  // Calls waiting for a frame, with the frame count when they were asked for.
  std::vector<std::pair<quint64, std::function<void()>>> waiting_;
  quint64 frames_ = 0;
  QSizeF lastSize_;  // the size last told as resized
  QMetaObject::Connection frameHook_;
  QMetaObject::Connection windowHook_;
};

}  // namespace parlivo
