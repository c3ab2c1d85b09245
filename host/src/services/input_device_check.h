// Whether a default input device exists: the PulseAudio server's default source, looked up by
// name. Blocks for at most `timeout_ms` (call it off the GUI thread); no server, no default
// source or no answer in time is false. Never starts a server.
#pragma once

namespace parlivo::host {

inline constexpr int kInputDeviceCheckTimeoutMs = 1500;

bool defaultInputDeviceExists(int timeout_ms = kInputDeviceCheckTimeoutMs);

}  // namespace parlivo::host
