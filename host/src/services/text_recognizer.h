// Text recognition in image files with Tesseract ("chi_sim+eng"), off the GUI thread. Each
// worker thread keeps its own engine (loading the language data takes a while) until the pool
// retires the thread. The answer is the recognised lines joined with "\n", "" on any failure.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>

namespace parlivo::host {

inline constexpr char kOcrLanguages[] = "chi_sim+eng";

// Recognises the text of one image file on the calling thread.
QString recognizeText(const QString& path);

// Removes the spaces Tesseract puts between two CJK characters.
QString closeCjkGaps(const QString& line);

class TextRecognizer {
 public:
  TextRecognizer();
  ~TextRecognizer();  // waits for running recognitions

  // Runs on the pool; `done` is called on `context`'s thread, unless `context` is gone by then.
  void recognize(const QString& path, QObject* context, std::function<void(QString)> done);

 private:
  QThreadPool pool_;
};

}  // namespace parlivo::host
