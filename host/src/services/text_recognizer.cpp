#include "services/text_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QRunnable>
#include <memory>
#include <vector>

#include "common/log.h"

namespace parlivo::host {
namespace {

bool isWide(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x2E80 && u <= 0x9FFF) ||  // CJK radicals, punctuation, kana, unified ideographs
         (u >= 0xAC00 && u <= 0xD7AF) ||  // Hangul syllables
         (u >= 0xF900 && u <= 0xFAFF) ||  // compatibility ideographs
         (u >= 0xFF00 && u <= 0xFFEF);    // full-width forms
}

struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};

// The calling thread's engine, created on first use; null when the language data is missing.
tesseract::TessBaseAPI* engine() {
  thread_local std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter> api;
  thread_local bool failed = false;
  if (api || failed) return api.get();
  auto created = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>(new tesseract::TessBaseAPI);
  std::vector<std::string> names = {"debug_file"};
  std::vector<std::string> values = {"/dev/null"};
  if (created->Init(nullptr, kOcrLanguages, tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0) {
    failed = true;
    logLine(QStringLiteral("[ocr] cannot load the language data \"%1\"").arg(QLatin1String(kOcrLanguages)));
    return nullptr;
  }
  api = std::move(created);
  return api.get();
}

// The image as opaque RGB (transparent parts white), which Tesseract reads best.
QImage opaqueRgb(const QImage& image) {
  if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB888);
  QImage out(image.size(), QImage::Format_RGB888);
  out.fill(Qt::white);
  QPainter painter(&out);
  painter.drawImage(0, 0, image);
  painter.end();
  return out;
}

}  // namespace

QString closeCjkGaps(const QString& line) {
  QString out;
  out.reserve(line.size());
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (c == ' ' && !out.isEmpty() && isWide(out.back())) {
      qsizetype j = i;
      while (j < line.size() && line.at(j) == ' ') ++j;
      if (j < line.size() && isWide(line.at(j))) {
        i = j - 1;
        continue;
      }
    }
    out.append(c);
  }
  return out;
}

QString recognizeText(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QImage loaded = reader.read();
  if (loaded.isNull() || loaded.width() < 1 || loaded.height() < 1) return {};
  tesseract::TessBaseAPI* api = engine();
  if (!api) return {};
  const QImage image = opaqueRgb(loaded);
  api->SetImage(image.constBits(), image.width(), image.height(), 3, static_cast<int>(image.bytesPerLine()));
  api->SetSourceResolution(96);
  QStringList lines;
  if (api->Recognize(nullptr) == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        const QString line = closeCjkGaps(QString::fromUtf8(text.get()).trimmed());
        if (!line.isEmpty()) lines << line;
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
  }
  api->Clear();
  return lines.join('\n');
}

TextRecognizer::TextRecognizer() { pool_.setMaxThreadCount(2); }

TextRecognizer::~TextRecognizer() { pool_.waitForDone(); }

void TextRecognizer::recognize(const QString& path, QObject* context, std::function<void(QString)> done) {
  QPointer<QObject> target(context);
  pool_.start([path, target, done = std::move(done)] {
    const QString text = recognizeText(path);
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [target, done, text] {
          if (target) done(text);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace parlivo::host
