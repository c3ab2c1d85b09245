// Diagnostic lines of the interface: one whole line per call on standard error. Tests can
// watch the lines with a LogCapture.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>

namespace parlivo {

void logLine(const QString& line);
// The same for a line already in UTF-8 (given as a temporary, it is written without a copy).
void logUtf8Line(QByteArray line);

// A text from outside (a peer's message, a service's answer or error, a file's content) as a log
// line quotes it: whole up to kLoggedTextChars characters, else its first kLoggedTextChars and
// "…".
inline constexpr qsizetype kLoggedTextChars = 2000;
QString loggedText(const QString& text);
QString loggedText(const char* utf8);  // an exception's what()
// The same for a line built in UTF-8: appends the text to `line`.
void appendLoggedText(QByteArray& line, QByteArrayView utf8);

// While alive, every line also goes to this capture (most recent capture only).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  bool contains(const QString& needle) const;  // some line contains the text
  void clear() { lines_.clear(); }

 private:
  friend struct LogWriter;
  QStringList lines_;
  LogCapture* previous_ = nullptr;
};

}  // namespace parlivo
