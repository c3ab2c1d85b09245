// Counts that come from outside (a provider's usage report, a stored record): they add up
// without wrapping, and past the range of a 64-bit integer they stay at its end.
#pragma once

#include <QtGlobal>
#include <cmath>
#include <limits>

namespace parlivo {

inline qint64 addCounts(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// A number as a count: truncated, the nearest end of the range beyond it, 0 when not finite.
inline qint64 countOf(double d) {
  if (!std::isfinite(d)) return 0;
  // 2^63 is the first double past the range; the range's lower end is a double itself.
  if (d >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return qint64(std::trunc(d));
}

}  // namespace parlivo
