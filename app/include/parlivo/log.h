// Diagnostic lines of the interface: one whole line per call on standard error. Tests can
// watch the lines with a LogCapture.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace parlivo {

void logLine(const QString& line);
// The same for a line already in UTF-8 (given as a temporary, it is written without a copy).
void logUtf8Line(QByteArray line);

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
