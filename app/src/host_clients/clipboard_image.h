// Client of the host's clipboard images ("orvelle/clipboard"). Never fails: false.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

namespace parlivo {

class ClipboardImage {
 public:
  static inline const QString kChannel = QStringLiteral("orvelle/clipboard");
  // Saves the clipboard's image as PNG at `path`; false when there is none or it failed.
  static QCoro::Task<bool> saveAsPng(QString path);
};

}  // namespace parlivo
