// Geometry of the screenshot viewer: the content size it opens at for an image, the text of a
// stored frame and the rules by which a stored frame is put back onto a screen, and where a
// document smaller than the visible area lies. Frames are in screen coordinates.
#pragma once

#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

namespace parlivo::host::screenshot_frame {

inline constexpr QSize kFallbackContentSize{1000, 700};
inline constexpr QSizeF kFallbackVisibleSize{1440, 900};
inline constexpr double kMinScale = 0.05;
inline constexpr double kMaxScale = 1.0;
inline constexpr double kMinSavedSide = 100;
inline constexpr double kMinOverlapWidth = 120;
inline constexpr double kMinOverlapHeight = 80;

// The content size for an image (none, or a side not above 1: 1000 x 700) on a screen whose
// visible frame is given (none: 1440 x 900): scaled to fit 82 % of the width (at most 1400)
// and 86 % of the height (at most 920), never below 0.05 and never enlarged; fractions dropped.
QSize defaultContentSize(std::optional<QSizeF> image, std::optional<QRectF> visibleFrame);

// "{{x, y}, {w, h}}", and back: the first four numbers in the text, missing ones 0.
QString frameText(const QRectF& frame);
QRectF parseFrameText(const QString& text);

// A stored frame put back: none unless both sides exceed 100 and it overlaps one of the
// visible frames (in the screens' order) by more than 120 x 80; else fitted into the first such
// frame, shrunk to its size and moved fully onto it.
std::optional<QRectF> fittedFrame(const QRectF& frame, const QList<QRectF>& visibleFrames);

// The visible part of the document (in the document's displayed coordinates) when `bounds` is
// proposed: along each side where the visible area is larger than the document, the document
// sits in the middle.
QRectF centredBounds(QRectF bounds, QSizeF document);

}  // namespace parlivo::host::screenshot_frame
