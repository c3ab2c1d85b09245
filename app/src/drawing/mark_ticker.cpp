/*
 * Ticks a window's running marks from one shared timer. Marks join and leave a list, and the timer
 * runs only while that list has entries. Each tick asks the marks to step, then sends their writes
 * together.
 */
#include "drawing/mark_ticker.h"

#include <QQuickWindow>
#include <algorithm>

#include "drawing/fading_mark.h"
#include "drawing/window_pixels.h"

namespace parlivo {

MarkTicker& MarkTicker::of(QQuickWindow* window) {
  // The ticker is found again as the window's direct child, so no separate registry needs clearing
  // when the window goes.
  if (auto* known = window->findChild<MarkTicker*>(QString(), Qt::FindDirectChildrenOnly)) return *known;
  return *new MarkTicker(window);
}

MarkTicker::MarkTicker(QQuickWindow* window) : QObject(window), window_(window) {
  timer_.setInterval(FadingMark::kTickMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &MarkTicker::tick);
}

void MarkTicker::join(FadingMark* mark) {
  if (std::find(marks_.begin(), marks_.end(), mark) == marks_.end()) marks_.push_back(mark);
  if (!timer_.isActive()) timer_.start();
}

void MarkTicker::leave(FadingMark* mark) {
  marks_.erase(std::remove(marks_.begin(), marks_.end(), mark), marks_.end());
  if (marks_.empty()) timer_.stop();
}

void MarkTicker::tick() {
  // The timer keeps running while the window is hidden, so marks resume at the first tick after it
  // is exposed.
  if (!window_->isExposed()) return;
  WindowPixels* written = nullptr;
  // A copy: a mark may leave while it ticks.
  const std::vector<FadingMark*> marks = marks_;
  for (FadingMark* mark : marks) {
    switch (mark->tick()) {
      case FadingMark::Tick::Wrote:
        written = mark->pixels();
        break;
      case FadingMark::Tick::WantsFrame:
        // A frame shows the opacity of its moment.
        mark->update();
        break;
      case FadingMark::Tick::Nothing:
        break;
    }
  }
  // The marks share their window's writer, so one pointer and one flush cover the whole round.
  if (written) written->flush();
}

}  // namespace parlivo
