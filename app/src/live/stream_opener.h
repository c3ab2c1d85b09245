// Opens a channel's recognition stream through the chosen provider's session opener (one for
// each provider of the table, made with the panel; asr_seam/asr_session_opener.h), which it
// hands the core, the hot words, the preferences, the raw configuration, the temporary
// credentials and the panel's checks. What the channels' runs need to know of a provider is
// asked here too.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "asr/asr_config.h"
#include "asr_seam/asr_session_opener.h"
#include "config/asr_token.h"
#include "config/config_json.h"
#include "core_client/records.h"
#include "live/live_life.h"

namespace parlivo {

class CoreClient;
class HotwordStore;
class LineStream;
class LiveAccess;
class PanelPreferences;
class Preferences;
struct LiveServices;

class StreamOpener final : private AsrOpenerHost {
 public:
  // A provider's direction label goes to `panel`.
  StreamOpener(LiveAccess& live, const LiveServices& services, PanelPreferences& panel,
               std::function<Json()> loadRawConfig, std::function<QCoro::Task<AsrTokenResult>()> ensureToken);
  ~StreamOpener();

  // The provider has what it needs to open a stream (a key, an access key).
  static bool configured(const AsrConfig& config);
  // A changed configuration reaches a running stream only by reopening it.
  static bool reopensForChanges(const AsrConfig& config);

  // The channel's stream, or none (the phase and a toast say why).
  QCoro::Task<std::unique_ptr<LineStream>> open(AsrConfig config, SpeakerTag tag);

  // At start-up: what the providers keep in the preferences.
  void restore();
  // Brings the chosen provider's copy of the hot words up to date.
  QCoro::Task<HotwordSync> syncHotwords(AsrConfig config);
  // The same before the channels open or reopen; a toast says when the hot words did not take
  // effect.
  QCoro::Task<> applyHotwords(AsrConfig config);

  // The language the language model translates final captions into (empty: none), as the
  // provider of the last stream opened set it.
  const QString& translationTarget() const { return translationTarget_; }

  // The session opener of a provider of the table.
  AsrSessionOpener& openerOf(const AsrProvider& provider) const;

 private:
  // AsrOpenerHost
  CoreClient& core() override { return core_; }
  HotwordStore& hotwords() override { return hotwords_; }
  Preferences& preferences() override { return preferences_; }
  Json rawConfig() override { return loadRawConfig_(); }
  QCoro::Task<AsrTokenResult> credentials() override { return ensureToken_(); }
  std::function<bool()> panelCheck() override;
  std::function<bool()> runCheck() override;
  void setDirectionLabel(const QString& label) override;
  void setTranslationTarget(const QString& name) override { translationTarget_ = name; }

  LiveAccess& live_;
  CoreClient& core_;
  HotwordStore& hotwords_;
  Preferences& preferences_;
  PanelPreferences& panel_;
  std::shared_ptr<LiveLife> life_;
  std::function<Json()> loadRawConfig_;
  std::function<QCoro::Task<AsrTokenResult>()> ensureToken_;
  std::vector<std::pair<const AsrProvider*, std::unique_ptr<AsrSessionOpener>>> openers_;
  QString translationTarget_;
};

}  // namespace parlivo
