#include "parlivo/log.h"

#include <sys/uio.h>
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
  // Writes one line of UTF-8; `text` gives the line for a capture.
  template <typename Text>
  static void write(const QByteArray& line, Text&& text);
};

template <typename Text>
void LogWriter::write(const QByteArray& line, Text&& text) {
  // A line break inside would start a line of its own (looked for first: most lines have none).
  QByteArray flat;
  const QByteArray* bytes = &line;
  if (std::memchr(line.constData(), '\n', size_t(line.size())) != nullptr) {
    flat = line;
    flat.replace('\n', ' ');
    bytes = &flat;
  }
  char lineBreak = '\n';
  iovec parts[2] = {{const_cast<char*>(bytes->constData()), size_t(bytes->size())}, {&lineBreak, 1}};
  iovec* part = parts;
  int left = 2;
  std::lock_guard lock(g_mutex);
  // One write per line, so lines from several threads never interleave.
  while (left > 0) {
    ssize_t n = ::writev(STDERR_FILENO, part, left);
    if (n <= 0) break;
    for (; left > 0 && size_t(n) >= part->iov_len; ++part, --left) n -= ssize_t(part->iov_len);
    if (left > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + n;
      part->iov_len -= size_t(n);
    }
  }
  if (g_capture) g_capture->lines_.append(text());
}

void logLine(const QString& line) {
  LogWriter::write(line.toUtf8(), [&] { return line; });
}

void logUtf8Line(const QByteArray& line) {
  LogWriter::write(line, [&] { return QString::fromUtf8(line); });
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
