/*
 * Sends messages to syslog, dropping them until init_system_log has run; a once-flag and an atomic
 * flag make this work across threads.
 */
#include "common/system_log.h"

#include <syslog.h>

#include <atomic>
#include <mutex>
#include <string>

namespace orvelle {
namespace {
std::once_flag g_open;
std::atomic<bool> g_ready{false};
}  // namespace

void init_system_log() {
  std::call_once(g_open, [] {
    ::openlog("orvelle_core", LOG_PID, LOG_USER);
    // Set last, so a thread that sees true finds the log opened.
    g_ready = true;
  });
}

void system_log(LogLevel level, std::string_view message) {
  if (!g_ready) return;
  int prio = LOG_INFO;
  switch (level) {
    case LogLevel::Debug: prio = LOG_DEBUG; break;
    case LogLevel::Info: prio = LOG_INFO; break;
    case LogLevel::Warn: prio = LOG_WARNING; break;
    case LogLevel::Error: prio = LOG_ERR; break;
  }
  // syslog needs a terminated string, which a view does not promise.
  const std::string text(message);
  ::syslog(prio, "%s", text.c_str());
}

}  // namespace orvelle
