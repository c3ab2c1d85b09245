// The process's peak resident memory (VmHWM of /proc/self/status), which `restart` sets back to
// what is resident now (clear_refs "5"), so that a test can measure what one call adds.
#pragma once

#include <QtGlobal>

namespace parlivo::testing {

class PeakMemory {
 public:
  // False where the kernel does not let the peak be restarted.
  static bool restart();
  static qint64 peakBytes();
  static qint64 residentBytes();
};

}  // namespace parlivo::testing
