// The library log: the system's log (syslog on this platform), set up by init_app.
#pragma once

#include <string_view>

namespace orvelle {

enum class LogLevel { Debug, Info, Warn, Error };

// Opens the system log for this library; later calls do nothing.
void init_system_log();

// Writes to the system log once it is open; before that the line is dropped.
void system_log(LogLevel level, std::string_view message);

}  // namespace orvelle
