#include "parlivo/log.h"

#include <unistd.h>

#include <QByteArray>
#include <algorithm>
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

namespace {
const QString kCutMark = QStringLiteral("…");

// Code units of the first `chars` characters of `text` (a surrogate pair counts once).
qsizetype unitsOfChars(const QString& text, qsizetype chars) {
  qsizetype units = 0;
  for (qsizetype c = 0; c < chars && units < text.size(); ++c)
    units += text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate() ? 2 : 1;
  return units;
}
}  // namespace

QString loggedText(const QString& text) {
  if (text.size() <= kLoggedTextChars) return text;
  const qsizetype units = unitsOfChars(text, kLoggedTextChars);
  if (units >= text.size()) return text;
  return text.left(units) + kCutMark;
}

QString loggedText(const char* utf8) {
  if (!utf8) return QString();
  // No character takes more than 4 bytes: a longer text is cut within this much of it.
  const qsizetype enough = 4 * kLoggedTextChars + 4;
  const qsizetype length = qsizetype(::strnlen(utf8, size_t(enough) + 1));
  return loggedText(QString::fromUtf8(utf8, std::min(length, enough)) + (length > enough ? kCutMark : QString()));
}

void appendLoggedText(QByteArray& line, QByteArrayView utf8) {
  qsizetype end = 0;
  // A character starts at every byte that is not a continuation byte (10xxxxxx).
  for (qsizetype chars = 0; end < utf8.size(); ++end) {
    if ((quint8(utf8[end]) & 0xC0) == 0x80) continue;
    if (chars++ == kLoggedTextChars) break;
  }
  line.append(utf8.first(end));
  if (end < utf8.size()) line.append(kCutMark.toUtf8());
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
