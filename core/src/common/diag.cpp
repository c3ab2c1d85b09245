/*
 * Writes diagnostic lines to standard error with the unbuffered write call and shortens outside
 * texts without splitting a character.
 */
#include "common/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvelle {

void diag(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const char* p = buf.data();
  size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Gives up silently, since a failing standard error leaves nowhere to report to.
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string diag_text(std::string_view utf8) {
  size_t end = 0;
  // A character starts at every byte that is not a continuation byte (10xxxxxx).
  for (size_t chars = 0; end < utf8.size(); ++end) {
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) continue;
    // With a limit of 2000, character 2001's first byte stops the scan, so end keeps character
    // 2000 whole.
    if (chars++ == kDiagTextChars) break;
  }
  std::string out(utf8.substr(0, end));
  if (end < utf8.size()) out += "\u2026";
  return out;
}

}  // namespace orvelle
