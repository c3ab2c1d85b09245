// Opens a channel's recognition stream with the provider's configuration and what a start
// needs besides it: the Tingwu hot-word vocabulary (its phrase id, kept in the preferences) and
// temporary credentials, the Qwen vocabulary, language hints and translation target. What the
// channels' runs need to know of a provider is asked here too.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "config/asr_config.h"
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

// The hot words as Qwen's vocabulary (a JSON object of word → weight).
QString qwenVocabulary(const QList<Hotword>& words);
// Qwen's language hints for Tingwu's source language (at most four).
QStringList qwenHintsFor(const QString& sourceLanguage);
// The name of a translation target language code, empty for an unknown one.
QString translationTargetName(const QString& code);

class StreamOpener {
 public:
  // The direction label of Qwen's translation target goes to `panel`.
  StreamOpener(LiveAccess& live, const LiveServices& services, PanelPreferences& panel,
               std::function<Json()> loadRawConfig, std::function<QCoro::Task<AsrTokenResult>()> ensureToken);

  // The provider has what it needs to open a stream (Qwen its key, Tingwu its access key).
  static bool configured(const AsrConfig& config);
  // A changed configuration reaches a running stream only by reopening it (Tingwu).
  static bool reopensForChanges(const AsrConfig& config);

  // The channel's stream, or none (the phase and a toast say why).
  QCoro::Task<std::unique_ptr<LineStream>> open(AsrConfig config, SpeakerTag tag);

  // Synchronises the hot words with Tingwu: their phrase id, or none (no words, no credentials,
  // a failure).
  QCoro::Task<std::optional<QString>> ensurePhraseId(AsrConfig config);
  const std::optional<QString>& phraseId() const { return phraseId_; }
  void restorePhraseId();
  // The same before the channels open or reopen; a toast says when Tingwu's hot words did not
  // take effect.
  QCoro::Task<> applyHotwords(AsrConfig config);

  // The language Qwen's captions are translated into (empty: none), from the raw configuration.
  QCoro::Task<> loadQwenTranslationTarget();
  const QString& translationTarget() const { return translationTarget_; }

 private:
  LiveAccess& live_;
  CoreClient& core_;
  HotwordStore& hotwords_;
  Preferences& preferences_;
  PanelPreferences& panel_;
  std::shared_ptr<LiveLife> life_;
  std::function<Json()> loadRawConfig_;
  std::function<QCoro::Task<AsrTokenResult>()> ensureToken_;
  std::optional<QString> phraseId_;
  QString translationTarget_;
};

}  // namespace parlivo
