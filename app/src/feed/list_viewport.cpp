#include "feed/list_viewport.h"

#include <QEasingCurve>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace parlivo {

ListViewport::ListViewport(QQuickItem* list, Listener listener, QObject* parent)
    : QObject(parent), list_(list), listener_(std::move(listener)) {
  if (!list_) return;
  lastSize_ = list_->size();
  // A drag, a flick or the wheel: the view reports a movement, with position changes between.
  connect(list_, SIGNAL(movementStarted()), this, SLOT(onMovementStarted()));
  connect(list_, SIGNAL(movementEnded()), this, SLOT(onMovementEnded()));
  connect(list_, SIGNAL(contentYChanged()), this, SLOT(onContentYChanged()));
  connect(list_, &QQuickItem::widthChanged, this, &ListViewport::onSizeChanged);
  connect(list_, &QQuickItem::heightChanged, this, &ListViewport::onSizeChanged);
}

ListViewport::~ListViewport() {
  stopAnimation();
  // Whoever waits for a frame hears of it now (and finds the feed gone).
  auto waiting = std::exchange(waiting_, {});
  for (auto& [frame, fn] : waiting) fn();
}

void ListViewport::onMovementStarted() {
  if (listener_.scrollStarted) listener_.scrollStarted();
}

void ListViewport::onMovementEnded() {
  if (listener_.scrollEnded) listener_.scrollEnded();
}

void ListViewport::onContentYChanged() {
  // A change of the list's size can move its content before the size change reaches this
  // object: the bindings on the list's height (its cache buffer) run first, and the scroll bar
  // puts the offset back onto its own position. The resize is told first, so that the feed
  // knows the move for the layout's and not the user's.
  if (list_ && list_->size() != lastSize_) onSizeChanged();
  if (list_ && list_->property("moving").toBool() && listener_.scrollUpdated) listener_.scrollUpdated();
  if (listener_.positionChanged) listener_.positionChanged();
}

void ListViewport::onSizeChanged() {
  if (!list_ || list_->size() == lastSize_) return;
  lastSize_ = list_->size();
  if (listener_.resized) listener_.resized();
}

double ListViewport::number(const char* name) const { return list_ ? list_->property(name).toDouble() : 0.0; }

bool ListViewport::attached() const { return list_ && list_->window() && list_->isVisible(); }

bool ListViewport::laidOut() const { return list_ && list_->height() > 0 && list_->width() > 0; }

double ListViewport::offset() const { return number("contentY"); }

double ListViewport::minExtent() const { return number("originY") - number("topMargin"); }

double ListViewport::maxExtent() const {
  const double max = number("originY") + number("contentHeight") + number("bottomMargin") - viewportHeight();
  return std::max(minExtent(), max);
}

double ListViewport::viewportHeight() const { return list_ ? list_->height() : 0.0; }

bool ListViewport::moving() const {
  return (list_ && list_->property("moving").toBool()) ||
         (animation_ && animation_->state() == QAbstractAnimation::Running);
}

void ListViewport::jumpTo(double offset) {
  if (!list_) return;
  stopAnimation();
  const bool toEnd = offset >= maxExtent() - 0.5;
  list_->setProperty("contentY", offset);
  // The end of a list of tiles of unknown heights moves as they are built: lay out and follow.
  for (int i = 0; toEnd && i < 3; ++i) {
    QMetaObject::invokeMethod(list_, "forceLayout");
    const double end = maxExtent();
    if (std::abs(end - this->offset()) < 0.5) break;
    list_->setProperty("contentY", end);
  }
}

void ListViewport::animateTo(double offset, int durationMs, std::function<void()> done) {
  if (!list_) {
    if (done) done();
    return;
  }
  stopAnimation();
  auto* animation = new QPropertyAnimation(list_, "contentY", this);
  animation->setDuration(durationMs);
  animation->setStartValue(list_->property("contentY"));
  animation->setEndValue(offset);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animationDone_ = std::move(done);
  animation_ = animation;
  connect(animation, &QAbstractAnimation::finished, this, [this, animation] {
    if (animation_ != animation) return;
    animation_ = nullptr;
    animation->deleteLater();
    if (auto done = std::exchange(animationDone_, nullptr)) done();
  });
  animation->start();
}

void ListViewport::stopAnimation() {
  if (!animation_) return;
  QPropertyAnimation* running = animation_;
  animation_ = nullptr;
  running->stop();
  running->deleteLater();
  if (auto done = std::exchange(animationDone_, nullptr)) done();
}

void ListViewport::afterNextFrame(std::function<void()> fn) {
  if (!list_) return;
  waiting_.emplace_back(frames_, std::move(fn));
  QQuickWindow* window = list_->window();
  if (!window) {
    // Not on screen yet: the first frame of the window it lands in.
    if (!windowHook_)
      windowHook_ = connect(list_, &QQuickItem::windowChanged, this, [this](QQuickWindow* w) {
        if (!w) return;
        disconnect(windowHook_);
        windowHook_ = {};
        frameHook_ = connect(w, &QQuickWindow::afterAnimating, this, &ListViewport::onFrame);
        w->update();
      });
    return;
  }
  if (!frameHook_) frameHook_ = connect(window, &QQuickWindow::afterAnimating, this, &ListViewport::onFrame);
  window->update();
}

// After a frame's polish (the list's layout). The calls wait for the event loop, so that none
// runs inside the frame.
void ListViewport::onFrame() {
  const quint64 frame = frames_++;
  QMetaObject::invokeMethod(
      this, [this, frame] { runDue(frame); }, Qt::QueuedConnection);
}

void ListViewport::runDue(quint64 frame) {
  std::vector<std::function<void()>> due;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->first <= frame) {
      due.push_back(std::move(it->second));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  if (waiting_.empty() && frameHook_) {
    disconnect(frameHook_);
    frameHook_ = {};
  }
  for (auto& fn : due) fn();
}

QQuickItem* ListViewport::itemAt(int row) const {
  if (!list_ || row < 0) return nullptr;
  QQuickItem* item = nullptr;
  QMetaObject::invokeMethod(list_, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
  return item;
}

int ListViewport::count() const { return list_ ? list_->property("count").toInt() : 0; }

bool ListViewport::isBuilt(int row) const { return itemAt(row) != nullptr; }

std::pair<int, int> ListViewport::builtRange() const {
  const int n = count();
  if (n == 0 || !list_) return {-1, -1};
  // Start from a row in view, else look at every row; built tiles are contiguous.
  int seed = -1;
  QMetaObject::invokeMethod(list_, "indexAt", Q_RETURN_ARG(int, seed), Q_ARG(qreal, list_->width() / 2),
                            Q_ARG(qreal, offset() + viewportHeight() / 2));
  if (seed < 0 || !itemAt(seed)) {
    seed = -1;
    for (int i = 0; i < n && seed < 0; ++i)
      if (itemAt(i)) seed = i;
  }
  if (seed < 0) return {-1, -1};
  int first = seed, last = seed;
  while (first > 0 && itemAt(first - 1)) --first;
  while (last + 1 < n && itemAt(last + 1)) ++last;
  return {first, last};
}

std::optional<TileGeometry> ListViewport::tileGeometry(int row) const {
  QQuickItem* item = itemAt(row);
  if (!item || !item->isVisible()) return std::nullopt;
  return TileGeometry{item->y() - offset(), item->height()};
}

}  // namespace parlivo
