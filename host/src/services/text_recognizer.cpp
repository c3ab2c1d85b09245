/*
 * Reads text from image files on a small thread pool and delivers it through the event loop of the
 * caller's context object. Each pool thread keeps its own Tesseract engine, so two recognitions do
 * not share one and the language data is loaded once for a thread rather than for each image. An
 * unreadable image, a missing library and a picture without text all give an empty string.
 */
#include "services/text_recognizer.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QRunnable>
#include <memory>
#include <vector>

#include "parlivo/log.h"
#include "services/tesseract_library.h"

namespace parlivo::host {
namespace {

bool isWide(QChar c) {
  // Tests one UTF-16 unit, so ideographs outside the basic plane, stored as surrogate pairs, do
  // not count as wide.
  const char16_t u = c.unicode();
  return (u >= 0x2E80 && u <= 0x9FFF) ||  // CJK radicals, punctuation, kana, unified ideographs
         (u >= 0xAC00 && u <= 0xD7AF) ||  // Hangul syllables
         (u >= 0xF900 && u <= 0xFAFF) ||  // compatibility ideographs
         (u >= 0xFF00 && u <= 0xFFEF);    // full-width forms
}

// One engine of the calling thread: created on first use, ended when the thread ends.
class Engine {
 public:
  explicit Engine(const TesseractLibrary& lib) : lib_(lib), api_(lib.create()) {}
  ~Engine() {
    lib_.end(api_);
    lib_.destroy(api_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool init() {
    // Tesseract's own messages stay out of the program's log.
    char name[] = "debug_file";
    char value[] = "/dev/null";
    char* names[] = {name};
    char* values[] = {value};
    // The final 0 lets debug variables be set as well, which debug_file needs. Zero is success.
    return lib_.init(api_, nullptr, kOcrLanguages, tesseract::OEM_DEFAULT, nullptr, 0, names, values, 1, 0) == 0;
  }
  TessBaseAPI* api() const { return api_; }
  const TesseractLibrary& lib() const { return lib_; }

 private:
  const TesseractLibrary& lib_;
  TessBaseAPI* api_;
};

// The calling thread's engine; null when the library or its language data is missing.
Engine* engine() {
  thread_local std::unique_ptr<Engine> engine;
  // A failure is remembered for the thread's lifetime, so later images neither retry the load nor
  // log again.
  thread_local bool failed = false;
  if (engine || failed) return engine.get();
  const TesseractLibrary* lib = TesseractLibrary::get();
  if (!lib) {
    failed = true;
    return nullptr;
  }
  auto created = std::make_unique<Engine>(*lib);
  if (!created->init()) {
    failed = true;
    logLine(QStringLiteral("[ocr] cannot load the language data \"%1\"").arg(QLatin1String(kOcrLanguages)));
    return nullptr;
  }
  engine = std::move(created);
  return engine.get();
}

// The image as opaque RGB (transparent parts white), which Tesseract reads best.
QImage opaqueRgb(const QImage& image) {
  if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB888);
  QImage out(image.size(), QImage::Format_RGB888);
  // Dropping the alpha channel instead would expose the colours hidden under transparent pixels,
  // often black.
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
    // "中 文 abc" becomes "中文 abc": the first gap has wide characters on both sides, the second only
    // on its left. A run of spaces is dropped whole or kept whole.
    if (c == ' ' && !out.isEmpty() && isWide(out.back())) {
      qsizetype j = i;
      while (j < line.size() && line.at(j) == ' ') ++j;
      if (j < line.size() && isWide(line.at(j))) {
        // The loop's own ++i then lands on the wide character at j.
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
  // Applies the orientation stored in the file, so that a rotated photo is read upright.
  reader.setAutoTransform(true);
  const QImage loaded = reader.read();
  if (loaded.isNull() || loaded.width() < 1 || loaded.height() < 1) return {};
  Engine* e = engine();
  if (!e) return {};
  const TesseractLibrary& lib = e->lib();
  TessBaseAPI* api = e->api();
  const QImage image = opaqueRgb(loaded);
  // QImage pads rows to 4 bytes: 10 pixels take 30 bytes but the stride is 32, so width times 3
  // would skew the picture.
  lib.setImage(api, image.constBits(), image.width(), image.height(), 3, static_cast<int>(image.bytesPerLine()));
  lib.setSourceResolution(api, 96);
  QStringList lines;
  if (lib.recognize(api, nullptr) == 0) {
    if (TessResultIterator* it = lib.iterator(api)) {
      do {
        char* text = lib.text(it, tesseract::RIL_TEXTLINE);
        // Goes on to the loop condition, which still advances the iterator.
        if (!text) continue;
        const QString line = closeCjkGaps(QString::fromUtf8(text).trimmed());
        lib.deleteText(text);
        if (!line.isEmpty()) lines << line;
      } while (lib.next(it, tesseract::RIL_TEXTLINE));
      lib.deleteIterator(it);
    }
  }
  // Frees the image and results but keeps the language data for the thread's next call.
  lib.clear(api);
  return lines.join('\n');
}

TextRecognizer::TextRecognizer() { pool_.setMaxThreadCount(2); }

// Blocks until queued and running recognitions are finished.
TextRecognizer::~TextRecognizer() { pool_.waitForDone(); }

// `done` runs in the thread of `context`, and is dropped if that object is gone by then; a null
// `context` drops every result.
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
