// The viewer's zoomable image area on a black background. The document (the image view) has a
// size of its own and is shown magnified (0.05x to 8x); the image is scaled proportionally, up
// or down, to fit the document and centred in it. A document smaller than the visible area
// stays in its middle instead of lying in a corner. Ctrl + wheel and a pinch zoom around the
// pointer; the wheel and the scroll bars scroll.
#pragma once

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace parlivo::host {

class ScreenshotView final : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kMinMagnification = 0.05;
  static constexpr double kMaxMagnification = 8.0;

  explicit ScreenshotView(QWidget* parent = nullptr);

  void setImage(QPixmap image);
  bool hasImage() const { return !image_.isNull(); }
  QSize imageSize() const { return image_.size(); }

  // The size of the visible area when no scroll bar takes room.
  QSizeF contentSize() const { return maximumViewportSize(); }

  QSizeF documentSize() const { return document_; }
  void setDocumentSize(QSizeF size);

  double magnification() const { return magnification_; }
  // Clamped to 0.05 ... 8; the document point under `anchor` (in the visible area) stays put.
  void setMagnification(double magnification, QPointF anchor);

  // The whole image in the visible area: document = content size, magnification 1, scrolled to
  // the origin.
  void fit();

  // Where the document and the image lie in the visible area.
  QRectF documentRect() const;
  QRectF imageRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  QSizeF displayedDocument() const { return document_ * magnification_; }
  void updateScrollBars();

  QPixmap image_;
  QSizeF document_;
  double magnification_ = 1.0;
};

}  // namespace parlivo::host
