// What the live panel's controller is made with: the core client, the clock, the platform, the
// name prompt and the outside services it reaches (each replaceable for tests), the waits, and
// the seams that the browser-extension, screenshot and click-through parts fill in.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>

#include "asr/asr_config.h"
#include "config/asr_token.h"
#include "config/config_json.h"
#include "config/llm_config.h"
#include "live/live_timings.h"

namespace parlivo {

class Clock;
class CoreClient;
class NamePrompt;
class Platform;

struct LiveSessionDeps {
  std::shared_ptr<CoreClient> core;  // required
  Platform* platform = nullptr;      // required
  Clock* clock = nullptr;            // default: the system clock
  NamePrompt* prompt = nullptr;      // none: every prompt counts as cancelled

  // Defaults: AsrConfig::load / loadRaw, an AsrTokenService over the keychain, LlmConfig::load
  // and LlmService::translate. The start-up's read of the configuration goes through
  // `loadConfigInBackground` (default: AsrConfig::loadInBackground, or `loadConfig` when that
  // was given).
  std::function<AsrConfig()> loadConfig;
  std::function<QCoro::Task<AsrConfig>()> loadConfigInBackground;
  std::function<Json()> loadRawConfig;
  std::function<QCoro::Task<AsrTokenResult>()> ensureToken;
  std::function<LlmConfig()> loadLlmConfig;
  std::function<QCoro::Task<QString>(LlmConfig config, QString text, QString targetLanguage)> translate;

  LiveTimings timings;

  // Fills in the defaults of what was left empty (the credentials' store is made here).
  void fillDefaults(Clock& clock);
};

// Seams of the parts built on the controller; every one is a no-op until set.
struct LiveSessionHooks {
  std::function<void()> syncBridge;         // push the session status to the extension
  std::function<void()> maybeAutoAnnounce;  // entering transcribing
  std::function<void()> pushCaptions;       // final and partial captions, on every transcript change
  std::function<void()> startBridge;        // start-up: start the extension server, install handlers
  std::function<void()> clearBridge;        // dispose: clear the server's handlers
  std::function<void()> registerHotkey;     // start-up: the global hot keys
  std::function<void()> applyClickThrough;  // start-up, after the first frame
};

}  // namespace parlivo
