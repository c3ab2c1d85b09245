// The clock of a window's fading marks: one timer for all of them, so that a window with several
// marks wakes once per tick and writes their pixels together. One per window, made on first use
// and deleted with the window; GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <vector>

class QQuickWindow;

namespace parlivo {

class FadingMark;
class WindowPixels;

class MarkTicker : public QObject {
  Q_OBJECT

 public:
  static MarkTicker& of(QQuickWindow* window);

  // A running mark ticks until it is left out again.
  void join(FadingMark* mark);
  void leave(FadingMark* mark);

 private:
  explicit MarkTicker(QQuickWindow* window);
  void tick();

  QQuickWindow* window_;
  QTimer timer_;
  std::vector<FadingMark*> marks_;
};

}  // namespace parlivo
