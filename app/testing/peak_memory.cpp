/*
 * Reads the kernel's memory figures for this process as text and turns them into bytes, with -1
 * when the file or the field is missing.
 */
#include "peak_memory.h"

#include <QByteArray>
#include <QFile>

namespace parlivo::testing {
namespace {

qint64 statusField(const char* name) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(name) + ':';
  // "VmRSS:   1234 kB" gives 1234 * 1024 = 1263616; the colon in the prefix keeps a longer field
  // name from matching.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
  return -1;
}

}  // namespace

bool PeakMemory::restart() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

qint64 PeakMemory::peakBytes() { return statusField("VmHWM"); }

qint64 PeakMemory::residentBytes() { return statusField("VmRSS"); }

}  // namespace parlivo::testing
