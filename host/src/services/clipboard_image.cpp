/*
 * Fetches PNG bytes from the clipboard first and touches the file only once it has some, so a
 * clipboard without an image leaves an existing file intact.
 */
#include "services/clipboard_image.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace parlivo::host {
namespace {

QByteArray clipboardPng() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (!data) return {};
  if (data->hasFormat(QStringLiteral("image/png"))) {
    QByteArray png = data->data(QStringLiteral("image/png"));
    // An offered format can still deliver no bytes; the decoded image is then tried.
    if (!png.isEmpty()) return png;
  }
  if (!data->hasImage()) return {};
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return png;
}

}  // namespace

bool saveClipboardImage(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray png = clipboardPng();
  if (png.isEmpty()) return false;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  if (file.write(png) != png.size()) return false;
  // QFile buffers writes, so a full disk may show only here or on close, after write() has
  // reported the whole size.
  if (!file.flush()) return false;
  file.close();
  return file.error() == QFileDevice::NoError;
}

}  // namespace parlivo::host
