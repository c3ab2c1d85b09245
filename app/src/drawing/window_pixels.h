// Pixels written straight onto a window between its frames, where the window system lets a
// program do that cheaply: on X11 a put of a few pixels, which the X server copies into the
// window. Nothing is drawn again; the window's next frame covers them.
//
// One per window, made on first use and deleted with the window; GUI thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>

class QWindow;

namespace parlivo {

class WindowPixels : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The writer of `window`; null where the window system offers none (not X11, or a window
  // whose pixels are not 32-bit words in the machine's byte order).
  static WindowPixels* of(QWindow* window);

  // Writes `image` (premultiplied ARGB, device pixels) with its top left at `devicePos`, once
  // flushed.
  virtual void write(QPoint devicePos, const QImage& image) = 0;
  virtual void flush() = 0;
};

}  // namespace parlivo
