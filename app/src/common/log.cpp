#include "parlivo/log.h"

#include <unistd.h>

#include <QByteArray>
#include <cstring>
#include <mutex>

namespace parlivo {
namespace {
std::mutex g_mutex;
LogCapture* g_capture = nullptr;
}  // namespace

struct LogWriter {
  // Writes one line of UTF-8; `text(bytes)` gives the line as given for a capture.
  template <typename Text>
  static void write(QByteArray bytes, Text&& text);
};

template <typename Text>
void LogWriter::write(QByteArray bytes, Text&& text) {
  std::lock_guard lock(g_mutex);
  if (g_capture) g_capture->lines_.append(text(bytes));
  // A line break inside would start a line of its own (looked for first: most lines have none).
  if (std::memchr(bytes.constData(), '\n', size_t(bytes.size())) != nullptr) bytes.replace('\n', ' ');
  bytes.append('\n');
  // One write per line, so lines from several threads never interleave.
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(left));
    if (n <= 0) break;
    p += n;
    left -= n;
  }
}

void logLine(const QString& line) {
  LogWriter::write(line.toUtf8(), [&](const QByteArray&) { return line; });
}

void logUtf8Line(QByteArray line) {
  LogWriter::write(std::move(line), [](const QByteArray& given) { return QString::fromUtf8(given); });
}

LogCapture::LogCapture() {
  std::lock_guard lock(g_mutex);
  previous_ = g_capture;
  g_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(g_mutex);
  g_capture = previous_;
}

bool LogCapture::contains(const QString& needle) const {
  for (const auto& l : lines_)
    if (l.contains(needle)) return true;
  return false;
}

}  // namespace parlivo
