/*
 * Computes sizes and positions for a window and its document, without touching either. A frame
 * written by frameText is read back by parseFrameText, and fittedFrame then adapts it to the
 * screens given or turns it down with nullopt.
 */
#include "viewer/screenshot_frame.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace parlivo::host::screenshot_frame {

QSize defaultContentSize(std::optional<QSizeF> image, std::optional<QRectF> visibleFrame) {
  // The negated comparisons also catch NaN, which a plain "<= 1" would let through.
  if (!image || !(image->width() > 1) || !(image->height() > 1)) return kFallbackContentSize;
  const QSizeF visible = visibleFrame ? visibleFrame->size() : kFallbackVisibleSize;
  const double heightLimit = std::min(visible.height() * 0.86, 920.0);
  const double widthLimit = std::min(visible.width() * 0.82, 1400.0);
  // On a 2560x1440 area the limits are the caps 920 and 1400, so a 1000x1840 image gets scale 0.5
  // and becomes 500x920, if kMinScale and kMaxScale allow 0.5. The clamp comes last, so an image
  // held at kMinScale can exceed the limits.
  const double scale =
      std::clamp(std::min(heightLimit / image->height(), widthLimit / image->width()), kMinScale, kMaxScale);
  return QSize(static_cast<int>(std::trunc(image->width() * scale)),
               static_cast<int>(std::trunc(image->height() * scale)));
}

QString frameText(const QRectF& frame) {
  const auto n = [](double v) { return QString::number(v, 'g', 15); };
  return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(n(frame.x()), n(frame.y()), n(frame.width()), n(frame.height()));
}

// Takes the first four numbers and ignores what stands between them; missing ones stay 0, so
// "{{10, 20}, {300" gives 10, 20, 300, 0.
QRectF parseFrameText(const QString& text) {
  static const QRegularExpression number(QStringLiteral(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"));
  double values[4] = {0, 0, 0, 0};
  int count = 0;
  for (auto it = number.globalMatch(text); it.hasNext() && count < 4;)
    values[count++] = it.next().captured().toDouble();
  return QRectF(values[0], values[1], values[2], values[3]);
}

std::optional<QRectF> fittedFrame(const QRectF& frame, const QList<QRectF>& visibleFrames) {
  if (!(frame.width() > kMinSavedSide) || !(frame.height() > kMinSavedSide)) return std::nullopt;
  // The first screen with enough overlap wins, not the one with the most, so the order of the list
  // matters.
  for (const QRectF& v : visibleFrames) {
    const QRectF overlap = frame.intersected(v);
    if (!(overlap.width() > kMinOverlapWidth) || !(overlap.height() > kMinOverlapHeight)) continue;
    const double width = std::min(frame.width(), v.width());
    const double height = std::min(frame.height(), v.height());
    // The size is cut to the screen first, so the upper limit cannot fall below the screen's own
    // edge. A frame at x 1500, 800 wide, on a screen from 0 to 1920 moves to 1120.
    const double x = std::min(std::max(frame.x(), v.x()), v.x() + v.width() - width);
    const double y = std::min(std::max(frame.y(), v.y()), v.y() + v.height() - height);
    return QRectF(x, y, width, height);
  }
  return std::nullopt;
}

QRectF centredBounds(QRectF bounds, QSizeF document) {
  // Bounds 1000 wide over a 600 wide document start at -200, leaving 200 free on both sides. An
  // axis where the document fills the bounds keeps its position.
  if (document.width() > 0 && bounds.width() > document.width())
    bounds.moveLeft(-(bounds.width() - document.width()) / 2);
  if (document.height() > 0 && bounds.height() > document.height())
    bounds.moveTop(-(bounds.height() - document.height()) / 2);
  return bounds;
}

}  // namespace parlivo::host::screenshot_frame
