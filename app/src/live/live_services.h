// What the live controller's parts work with besides the controller itself: the core, the
// clock, the platform, the waits, the tray notices, the services the controller made, the
// provider configuration and the panel's life. Made by the controller; LiveParts holds it
// ahead of the parts, so it outlives them.
#pragma once

#include <functional>
#include <memory>

#include "asr/asr_config.h"
#include "live/live_life.h"
#include "live/live_timings.h"

namespace parlivo {

class AudioService;
class Clock;
class CoreClient;
class HotwordStore;
class Platform;
class SpeakerConfig;
class TranscriptController;
class TrayNotices;

struct LiveServices {
  std::shared_ptr<CoreClient> core;
  Platform& platform;
  Clock& clock;
  const LiveTimings& timings;
  TrayNotices& notices;
  TranscriptController& transcript;
  AudioService& audio;
  SpeakerConfig& speakers;
  HotwordStore& hotwords;
  std::shared_ptr<LiveLife> life;
  std::function<AsrConfig()> loadConfig;
};

}  // namespace parlivo
