/*
 * Shows a pixmap inside a document that can be magnified and scrolled. Where things lie is not
 * stored: documentRect() works it out from the scroll bar values, the viewport size, document_ and
 * magnification_, and both painting and zooming start from it. A change to document_ or
 * magnification_ therefore has to pass through updateScrollBars() before scroll values are set,
 * and ends in a viewport repaint. Wheel and pinch input both lead to setMagnification().
 */
#include "viewer/screenshot_view.h"

#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "viewer/screenshot_frame.h"

namespace parlivo::host {

ScreenshotView::ScreenshotView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  black.setColor(QPalette::Base, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  viewport()->setPalette(black);
  viewport()->setAutoFillBackground(true);
}

// The document keeps its size here; the caller sets it to suit the new image.
void ScreenshotView::setImage(QPixmap image) {
  image_ = std::move(image);
  viewport()->update();
}

void ScreenshotView::setDocumentSize(QSizeF size) {
  document_ = size;
  updateScrollBars();
  viewport()->update();
}

void ScreenshotView::setMagnification(double magnification, QPointF anchor) {
  magnification = std::clamp(magnification, kMinMagnification, kMaxMagnification);
  if (magnification == magnification_) return;
  // Taken while magnification_ still holds the old value, since the anchor was chosen on what is
  // on screen now.
  const QRectF before = documentRect();
  // The document point under the anchor, in unmagnified units.
  const QPointF point = (anchor - before.topLeft()) / magnification_;
  magnification_ = magnification;
  // The ranges must grow before the values are set, because a scroll bar cuts a value to its
  // range. A document 1000 wide that just fits, zoomed from 1 to 2 at x = 300, needs the offset
  // 300 * 2 - 300 = 300; with the old range of 0 to 0 it would stay at 0.
  updateScrollBars();
  const QPointF offset = point * magnification_ - anchor;
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(offset.x())));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(offset.y())));
  viewport()->update();
}

void ScreenshotView::fit() {
  magnification_ = 1.0;
  document_ = contentSize();
  updateScrollBars();
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

QRectF ScreenshotView::documentRect() const {
  const QRectF proposed(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()),
                        QSizeF(viewport()->size()));
  // For a document 400 wide in a viewport 1000 wide the bounds start at -300, and the negation
  // below puts the document's left edge at 300.
  const QRectF bounds = screenshot_frame::centredBounds(proposed, displayedDocument());
  return QRectF(-bounds.topLeft(), displayedDocument());
}

QRectF ScreenshotView::imageRect() const {
  if (image_.isNull()) return {};
  const QRectF doc = documentRect();
  // A 2000 x 1000 image in a 1000 x 700 document becomes 1000 x 500 and leaves 100 free above and
  // below.
  QSizeF size = QSizeF(image_.size()).scaled(doc.size(), Qt::KeepAspectRatio);
  return QRectF(doc.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void ScreenshotView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::black);
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(imageRect(), image_, QRectF(image_.rect()));
}

void ScreenshotView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

// The deltas are not needed: the repaint reads the new position from the scroll bars.
void ScreenshotView::scrollContentsBy(int, int) { viewport()->update(); }

void ScreenshotView::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  // One notch (120) zooms by a fifth.
  const double factor = std::pow(1.2, event->angleDelta().y() / 120.0);
  setMagnification(magnification_ * factor, event->position());
  event->accept();
}

bool ScreenshotView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      // The gesture's value is a relative change, so 0.1 enlarges by a tenth; its position is
      // global and the anchor has to be in viewport coordinates.
      setMagnification(magnification_ * (1.0 + gesture->value()), viewport()->mapFromGlobal(gesture->globalPosition()));
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void ScreenshotView::updateScrollBars() {
  const QSizeF shown = displayedDocument();
  const QSizeF available = contentSize();
  // A document that fits needs no scroll bar; otherwise the bars take room from the viewport,
  // whose resize comes back here.
  const bool fits = shown.width() <= available.width() && shown.height() <= available.height();
  const QSizeF visible = fits ? available : QSizeF(viewport()->size());
  // Rounded up so that the last part of a pixel can be reached: 1500.4 in 1000 gives 501. The
  // lower limit of 0 serves the side that fits while the other does not.
  const auto range = [](double length, double room) { return std::max(0, static_cast<int>(std::ceil(length - room))); };
  horizontalScrollBar()->setRange(0, fits ? 0 : range(shown.width(), visible.width()));
  verticalScrollBar()->setRange(0, fits ? 0 : range(shown.height(), visible.height()));
  horizontalScrollBar()->setPageStep(static_cast<int>(visible.width()));
  verticalScrollBar()->setPageStep(static_cast<int>(visible.height()));
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);
}

}  // namespace parlivo::host
