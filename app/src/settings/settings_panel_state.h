// The settings panel's state: the recognition and translation settings (the configuration's
// language section) with the configured provider's source languages, the custom prompt and the
// webhook address (edited here, written when the panel closes), the
// extension pairing, the month's usage, appearance and the idle pause (applied at once through
// the live panel's handlers), the hot words, and the voiceprint section's state.
// SettingsPanel.qml binds to it; tests drive the operations directly.
//
// Opening starts five loads without waiting for them. Closing through closeAndSave waits for
// them, then writes only the parts whose load succeeded (with the user's edits); a load that
// completes after the user edited a field leaves that field as the user left it. Each part
// (configuration, prompt, webhook) is written even when another one could not be, and what
// could not be written is told in a toast. Every step that changes the state after a wait
// first checks that the panel is still there.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>

#include "asr/asr_config.h"
#include "asr/asr_provider_table.h"
#include "async/clock.h"
#include "config/config_json.h"
#include "settings/extension_pairing.h"
#include "settings/monthly_usage.h"
#include "theme/appearance_mode.h"
#include "theme/glass_tint.h"
#include "voiceprint/voiceprint_section_state.h"

namespace parlivo {

class BridgeLink;
class CoreClient;
class HotwordStore;
class Platform;
class SpeakerConfig;

// What the live panel gives the settings panel each time it opens it.
struct SettingsServices {
  std::shared_ptr<CoreClient> core;
  Platform* platform = nullptr;
  Clock* clock = nullptr;  // the current month (default: the system clock)
  SpeakerConfig* speakers = nullptr;
  HotwordStore* hotwords = nullptr;
  BridgeLink* bridge = nullptr;  // none: shown as starting

  GlassTint tint = GlassTint::Medium;
  UiMode mode = UiMode::Dark;
  bool pauseIdle = true;

  std::function<void()> onClose;
  std::function<void()> onSaved;
  std::function<void()> onHotwordsChanged;
  std::function<void(GlassTint)> onTint;
  std::function<void(UiMode)> onMode;
  std::function<void(bool)> onPauseIdle;
  // The live panel's toast (`ok` false for a warning): tells what a save could not write.
  std::function<void(const QString&, bool)> toast;

  // The configuration as the panel reads and writes it (defaults: AsrConfig::loadRaw,
  // AsrConfig::load's provider, AsrConfig::saveLocal).
  std::function<QCoro::Task<Json>()> loadRaw;
  std::function<QCoro::Task<const AsrProvider*>()> loadProvider;
  std::function<QCoro::Task<>(LanguageSettings)> saveSettings;
  // Starts the browser for the pairing (default: QProcess).
  ProgramLauncher launcher;
};

class SettingsPanelState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by openSettingsPanel")

  Q_PROPERTY(QString sourceLanguage READ sourceLanguage NOTIFY languageChanged)
  Q_PROPERTY(QString translationTarget READ translationTarget NOTIFY languageChanged)
  Q_PROPERTY(int outputLevel READ outputLevel NOTIFY languageChanged)
  Q_PROPERTY(bool diarization READ diarization NOTIFY languageChanged)
  Q_PROPERTY(QString provider READ providerName NOTIFY sourceOptionsChanged)
  Q_PROPERTY(QVariantList sourceOptions READ sourceOptions NOTIFY sourceOptionsChanged)
  Q_PROPERTY(int sourceIndex READ sourceIndex NOTIFY languageChanged)
  Q_PROPERTY(QVariantList targetOptions READ targetOptions CONSTANT)
  Q_PROPERTY(int targetIndex READ targetIndex NOTIFY languageChanged)
  Q_PROPERTY(QString promptText READ promptText WRITE setPromptText NOTIFY promptTextChanged)
  Q_PROPERTY(QString webhookText READ webhookText WRITE setWebhookText NOTIFY webhookTextChanged)
  Q_PROPERTY(QString hotwordText READ hotwordText WRITE setHotwordText NOTIFY hotwordTextChanged)
  Q_PROPERTY(QVariantList hotwords READ hotwordItems NOTIFY hotwordsChanged)
  Q_PROPERTY(QString footerMessage READ footerMessage NOTIFY footerChanged)
  Q_PROPERTY(bool footerOk READ footerOk NOTIFY footerChanged)
  Q_PROPERTY(QString usageMeetings READ usageMeetings NOTIFY usageChanged)
  Q_PROPERTY(QString usageTokens READ usageTokens NOTIFY usageChanged)
  Q_PROPERTY(QString usageTraffic READ usageTraffic NOTIFY usageChanged)
  Q_PROPERTY(QString bridgeStatus READ bridgeStatus NOTIFY bridgeChanged)
  Q_PROPERTY(QString bridgeStatusText READ bridgeStatusText NOTIFY bridgeChanged)
  Q_PROPERTY(bool canPair READ canPair NOTIFY bridgeChanged)
  Q_PROPERTY(int mode READ modeValue NOTIFY appearanceChanged)
  Q_PROPERTY(int tint READ tintValue NOTIFY appearanceChanged)
  Q_PROPERTY(bool pauseIdle READ pauseIdle NOTIFY appearanceChanged)
  Q_PROPERTY(parlivo::VoiceprintSectionState* voiceprints READ voiceprints CONSTANT)

 public:
  explicit SettingsPanelState(SettingsServices services, QObject* parent = nullptr);
  ~SettingsPanelState() override;

  // The panel's item (dialogs open over it); the first call starts the opening loads.
  Q_INVOKABLE void attachView(QQuickItem* view);
  // The opening loads (once).
  void _open();
  bool loading() const { return loadsPending_ > 0; }

  // --- the state, as the view reads it
  QString sourceLanguage() const { return sourceLanguage_; }
  QString translationTarget() const { return translationTarget_; }
  int outputLevel() const { return int(outputLevel_); }
  bool diarization() const { return diarization_; }
  const AsrProvider& provider() const { return *provider_; }
  QString providerName() const;
  QVariantList sourceOptions() const;
  int sourceIndex() const;
  QVariantList targetOptions() const;
  int targetIndex() const;
  QString promptText() const { return promptText_; }
  void setPromptText(const QString& text);
  QString webhookText() const { return webhookText_; }
  void setWebhookText(const QString& text);
  QString hotwordText() const { return hotwordText_; }
  void setHotwordText(const QString& text);
  QVariantList hotwordItems() const;
  QString footerMessage() const { return footerMessage_; }
  bool footerOk() const { return footerOk_; }
  const MonthlyUsage& usage() const { return usage_; }
  QString usageMeetings() const { return usageMeetingsLine(usage_); }
  QString usageTokens() const { return usageTokensLine(usage_); }
  QString usageTraffic() const { return usageTrafficLine(usage_); }
  // "starting", "connected" or "disconnected".
  QString bridgeStatus() const;
  QString bridgeStatusText() const;
  QString pairing() const;
  bool canPair() const { return !pairing().isEmpty(); }
  int modeValue() const { return int(mode_); }
  int tintValue() const { return int(tint_); }
  bool pauseIdle() const { return pauseIdle_; }
  VoiceprintSectionState* voiceprints() const { return voiceprints_; }

  // The live panel passes its current values again after each change.
  void setTint(GlassTint tint);
  void setMode(UiMode mode);
  void setPauseIdle(bool on);

  // --- operations (the view's taps start them; tests await them)
  QCoro::Task<> _load();
  QCoro::Task<> _loadPrompt();
  QCoro::Task<> _loadWebhook();
  QCoro::Task<> _loadProvider();
  void _loadUsage();
  QCoro::Task<> _save();
  QCoro::Task<> _closeAndSave();
  QCoro::Task<> _openExtensionPairing();
  QCoro::Task<> _addHotword();
  QCoro::Task<> _removeHotword(int index);

  // --- the view's taps
  Q_INVOKABLE void chooseSource(const QString& code);
  Q_INVOKABLE void chooseTarget(const QString& code);
  Q_INVOKABLE void chooseOutputLevel(int level);
  Q_INVOKABLE void toggleDiarization();
  Q_INVOKABLE void choosePauseIdle(bool on);
  Q_INVOKABLE void chooseMode(int mode);
  Q_INVOKABLE void chooseTint(int tint);
  Q_INVOKABLE void copyPairing();
  Q_INVOKABLE void openPairing();
  Q_INVOKABLE void addHotword();
  Q_INVOKABLE void removeHotword(int index);
  Q_INVOKABLE void closeAndSave();

  static inline const QString kFooterIdle = QStringLiteral("修改会在关闭时自动保存并生效");

 signals:
  void languageChanged();
  // The provider and with it the source-language table changed (languageChanged follows).
  void sourceOptionsChanged();
  void promptTextChanged();
  void webhookTextChanged();
  void hotwordTextChanged();
  void hotwordsChanged();
  void footerChanged();
  void usageChanged();
  void bridgeChanged();
  void appearanceChanged();
  // The last opening load has completed.
  void loadsFinished();

 private:
  static bool alive(const QPointer<SettingsPanelState>& self) { return !self.isNull(); }
  void setFooter(const QString& message, bool ok);
  void loadDone();
  QCoro::Task<> runLoad(QCoro::Task<> load);
  QDateTime now() const;

  SettingsServices services_;
  QPointer<QQuickItem> view_;
  VoiceprintSectionState* voiceprints_ = nullptr;
  bool opened_ = false;
  int loadsPending_ = 0;
  bool closing_ = false;

  QString sourceLanguage_ = QStringLiteral("cn");
  QString translationTarget_;
  qint64 outputLevel_ = 2;
  bool diarization_ = true;
  const AsrProvider* provider_ = &defaultAsrProvider();
  QString promptText_;
  QString webhookText_;
  QString hotwordText_;
  QString footerMessage_;
  bool footerOk_ = false;
  MonthlyUsage usage_;
  GlassTint tint_;
  UiMode mode_;
  bool pauseIdle_;

  // Which parts were loaded (only those are written), and which fields the user changed.
  bool configLoaded_ = false;
  bool promptLoaded_ = false;
  bool webhookLoaded_ = false;
  bool sourceEdited_ = false, targetEdited_ = false, levelEdited_ = false, diarizationEdited_ = false;
  bool promptEdited_ = false, webhookEdited_ = false;
};

}  // namespace parlivo
