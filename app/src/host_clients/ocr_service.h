// Client of the host's text recognition in images ("orvelle/ocr"). Never fails: the empty text.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

namespace parlivo {

class OcrService {
 public:
  static inline const QString kChannel = QStringLiteral("orvelle/ocr");
  // The text found in the image at `path`, trimmed.
  static QCoro::Task<QString> recognize(QString path);
};

}  // namespace parlivo
