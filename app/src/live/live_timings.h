// The live panel's waits and thresholds, in one place so that tests can shorten them. The
// defaults are the product's.
#pragma once

#include <QtGlobal>

namespace parlivo {

struct LiveTimings {
  // Capture checks: the first wait, then up to `captureErrorTries` polls this far apart.
  qint64 captureFirstWaitMs = 200;
  qint64 capturePollMs = 150;
  int captureErrorTries = 3;

  // Watchdog and idle pause.
  qint64 watchdogMs = 5'000;
  qint64 noAudioMs = 15'000;       // more than this without levels: restart capture
  qint64 noCaptionsMs = 150'000;   // this long without captions: restart or pause
  qint64 recentVoiceMs = 3'000;    // voice at most this old counts as speaking now
  qint64 restartPauseMs = 300;     // between stopping and reopening
  qint64 firstBackoffMs = 30'000;  // resume back-off, doubled after each failure
  qint64 maxBackoffMs = 300'000;
  qint64 staleAudioMs = 2'000;  // after a screenshot or a pasted image
  qint64 guardTickMs = 60'000;  // duration guard
  qint64 guardReminderMinutes = 360;

  // Configuration changes and translation.
  qint64 applyConfigWaitMs = 1'500;
  qint64 restartAsrWaitMs = 600;
  qint64 translationDebounceMs = 800;
  int translationBatch = 6;
  int translationMaxTries = 3;

  // Start-up.
  qint64 permissionPollMs = 4'000;
  qint64 autoTestDelayMs = 5'000;
  qint64 autoTestDefaultSeconds = 180;
  qint64 autoTestSecondMs = 1'000;  // one second of the automatic test run
};

}  // namespace parlivo
