/*
 * Loads each part of the settings into fields, lets the view edit them and writes them back on
 * closing. attachView starts the loads through _open; runLoad counts each one down, and
 * loadsFinished releases a _closeAndSave that is waiting. Two sets of flags join these halves: an
 * edited flag shields the user's value from a late load, and a loaded flag permits _save to write
 * that part. Hot words and appearance bypass this path and go to their services at once. The
 * coroutines hold a QPointer to the state, since it can be destroyed while they wait.
 */
#include "settings/settings_panel_state.h"

#include <qcoro/qcorosignal.h>

#include <QClipboard>
#include <QGuiApplication>
#include <exception>

#include "async/detach.h"
#include "hotwords/hotword_store.h"
#include "llm/ai_templates.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"
#include "settings/bridge_link.h"
#include "speakers/speaker_config.h"
#include "theme/theme_flag.h"
#include "voiceprint/voiceprint_section_state.h"
#include "webhook/webhook_push.h"

namespace parlivo {
namespace cj = configjson;
namespace {

QVariantList optionItems(const QList<LanguageOption>& table) {
  QVariantList items;
  for (const LanguageOption& o : table)
    items << QVariantMap{{QStringLiteral("code"), o.code}, {QStringLiteral("label"), o.label}};
  return items;
}

// Gives -1 for an unknown code; callers must turn that into a valid row before the view sees it.
int indexOf(const QList<LanguageOption>& table, const QString& code) {
  for (qsizetype i = 0; i < table.size(); ++i)
    if (table[i].code == code) return int(i);
  return -1;
}

}  // namespace

// tint_, mode_ and pauseIdle_ are read from services_, which works because services_ is declared,
// and so initialized, before them.
SettingsPanelState::SettingsPanelState(SettingsServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      tint_(services_.tint),
      mode_(services_.mode),
      pauseIdle_(services_.pauseIdle) {
  // Absent configuration functions get their defaults here, so the loads and _save can call them
  // without a null check.
  if (!services_.loadRaw) {
    Clock* clock = services_.clock;
    services_.loadRaw = [clock]() -> QCoro::Task<Json> {
      co_return AsrConfig::loadRaw(clock ? *clock : systemClock());
    };
  }
  if (!services_.loadProvider) {
    Clock* clock = services_.clock;
    services_.loadProvider = [clock]() -> QCoro::Task<const AsrProvider*> {
      co_return &AsrConfig::load(clock ? *clock : systemClock()).provider();
    };
  }
  if (!services_.saveSettings)
    services_.saveSettings = [](LanguageSettings settings) -> QCoro::Task<> {
      AsrConfig::saveLocal(settings);
      co_return;
    };
  voiceprints_ = new VoiceprintSectionState(services_.core,
                                            services_.platform ? &services_.platform->preferences() : nullptr, this);
  if (services_.hotwords)
    connect(services_.hotwords, &HotwordStore::changed, this, &SettingsPanelState::hotwordsChanged);
  if (services_.bridge) connect(services_.bridge, &BridgeLink::changed, this, &SettingsPanelState::bridgeChanged);
  // Every rebuild of the panel follows the theme first.
  if (services_.speakers) {
    services_.speakers->syncTheme();
    // Passing this as the context object ends the connection with the state, so the lambda cannot
    // run on a destroyed one.
    connect(&ThemeFlag::instance(), &ThemeFlag::lightChanged, this, [this] { services_.speakers->syncTheme(); });
  }
}

SettingsPanelState::~SettingsPanelState() = default;

// May be called again with another view: the view is replaced, but _open does nothing the second
// time.
void SettingsPanelState::attachView(QQuickItem* view) {
  view_ = view;
  // A state made for the view (SettingsOpener) goes with it.
  if (!parent() && view) setParent(view);
  voiceprints_->attachView(view);
  _open();
}

void SettingsPanelState::_open() {
  if (opened_) return;
  opened_ = true;
  // Set before the first load starts, because a load without a wait can finish inside its detach
  // call. Counting up one by one could reach 0 early and emit loadsFinished while others are still
  // to start.
  loadsPending_ = 4;
  detach(runLoad(_load()), "[settings] load");
  detach(runLoad(_loadPrompt()), "[settings] prompt");
  detach(runLoad(_loadWebhook()), "[settings] webhook");
  detach(runLoad(_loadProvider()), "[settings] provider");
  // Runs to its end right here, so it is not among the four counted loads and closing need not
  // wait for it.
  _loadUsage();
}

// Awaits one load and counts it as done whether it succeeded or threw. If an exception escaped
// here, loadsPending_ would never reach 0 and _closeAndSave would wait forever. A failed load is
// still told apart from a good one, because its loaded flag stays false.
QCoro::Task<> SettingsPanelState::runLoad(QCoro::Task<> load) {
  QPointer<SettingsPanelState> self(this);
  try {
    co_await std::move(load);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[settings] load failed: ") + loggedText(e.what()));
  } catch (...) {
    logLine(QStringLiteral("[settings] load failed"));
  }
  if (alive(self)) loadDone();
}

void SettingsPanelState::loadDone() {
  if (loadsPending_ > 0 && --loadsPending_ == 0) emit loadsFinished();
}

QDateTime SettingsPanelState::now() const {
  const Clock& clock = services_.clock ? *services_.clock : systemClock();
  return QDateTime::fromMSecsSinceEpoch(clock.nowEpochMs());
}

QString SettingsPanelState::providerName() const { return provider_->name(); }

QVariantList SettingsPanelState::sourceOptions() const { return optionItems(sourceLanguagesOf(*provider_)); }

int SettingsPanelState::sourceIndex() const {
  const auto& table = sourceLanguagesOf(*provider_);
  const int i = indexOf(table, sourceLanguage_);
  // A code the provider's table lacks shows the "multilingual" row, or row 0 if that is missing
  // too. Only the shown row falls back: sourceLanguage_ keeps its code and is saved unchanged
  // unless the user picks another.
  return i >= 0 ? i : std::max(0, indexOf(table, QStringLiteral("multilingual")));
}

QVariantList SettingsPanelState::targetOptions() const { return optionItems(translationTargetLanguages()); }

int SettingsPanelState::targetIndex() const {
  return std::max(0, indexOf(translationTargetLanguages(), translationTarget_));
}

void SettingsPanelState::setPromptText(const QString& text) {
  // An equal text returns before the edited flag is set, so a view that echoes a loaded text back
  // does not count as a user's edit. The webhook setter keeps the same rule.
  if (text == promptText_) return;
  promptText_ = text;
  promptEdited_ = true;
  emit promptTextChanged();
}

void SettingsPanelState::setWebhookText(const QString& text) {
  if (text == webhookText_) return;
  webhookText_ = text;
  webhookEdited_ = true;
  emit webhookTextChanged();
}

// Has no edited flag, since this input is neither loaded nor saved with the settings; _addHotword
// consumes it.
void SettingsPanelState::setHotwordText(const QString& text) {
  if (text == hotwordText_) return;
  hotwordText_ = text;
  emit hotwordTextChanged();
}

QVariantList SettingsPanelState::hotwordItems() const {
  QVariantList items;
  if (!services_.hotwords) return items;
  for (const Hotword& w : services_.hotwords->words())
    items << QVariantMap{{QStringLiteral("word"), w.word}, {QStringLiteral("weight"), w.weight}};
  return items;
}

QString SettingsPanelState::pairing() const { return services_.bridge ? services_.bridge->pairing() : QString(); }

QString SettingsPanelState::bridgeStatus() const {
  // A bridge without a port counts as starting, even before its clients are looked at.
  if (!services_.bridge || !services_.bridge->port()) return QStringLiteral("starting");
  return services_.bridge->clients() > 0 ? QStringLiteral("connected") : QStringLiteral("disconnected");
}

QString SettingsPanelState::bridgeStatusText() const {
  const QString status = bridgeStatus();
  if (status == QLatin1String("starting")) return QStringLiteral("正在启动…");
  return status == QLatin1String("connected") ? QStringLiteral("已连接") : QStringLiteral("未连接");
}

void SettingsPanelState::setFooter(const QString& message, bool ok) {
  footerMessage_ = message;
  footerOk_ = ok;
  emit footerChanged();
}

// This setter and the two below only update the shown value and do not call the services, so a
// value the live panel passes back cannot start a loop.
void SettingsPanelState::setTint(GlassTint tint) {
  if (tint == tint_) return;
  tint_ = tint;
  emit appearanceChanged();
}

void SettingsPanelState::setMode(UiMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  emit appearanceChanged();
}

void SettingsPanelState::setPauseIdle(bool on) {
  if (on == pauseIdle_) return;
  pauseIdle_ = on;
  emit appearanceChanged();
}

// --- the opening loads

QCoro::Task<> SettingsPanelState::_load() {
  QPointer<SettingsPanelState> self(this);
  auto read = services_.loadRaw();
  const Json raw = co_await std::move(read);
  // After the wait the state may be gone, so this check must precede any use of a member.
  if (!alive(self)) co_return;
  const Json& languages = languageSection(raw);
  // Non-string entries are skipped and only the first string is used later: [5, "en", "ja"] gives
  // "en". A missing list or one without strings gives an empty target.
  QStringList targets;
  if (languages.contains("translationTargets") && languages["translationTargets"].is_array())
    for (const Json& t : languages["translationTargets"])
      if (t.is_string()) targets << cj::toQString(t.get<std::string>());
  QString source = QStringLiteral("cn");
  if (languages.contains("sourceLanguage") && languages["sourceLanguage"].is_string())
    source = cj::toQString(languages["sourceLanguage"].get<std::string>());
  // An unknown stored code is replaced here, so the next save writes "multilingual" in its place
  // unless the user chooses otherwise.
  if (!knownLanguageCodes().contains(source)) source = QStringLiteral("multilingual");
  // Each field has its own edited flag, so choosing a language during the load still lets the
  // stored level and diarization come in.
  if (!sourceEdited_) sourceLanguage_ = source;
  if (!targetEdited_) translationTarget_ = targets.isEmpty() ? QString() : targets.first();
  if (!levelEdited_)
    outputLevel_ = languages.contains("outputLevel") && languages["outputLevel"].is_number_integer()
                       ? languages["outputLevel"].get<qint64>()
                       : 2;
  if (!diarizationEdited_)
    diarization_ = languages.contains("diarizationEnabled") && languages["diarizationEnabled"].is_boolean()
                       ? languages["diarizationEnabled"].get<bool>()
                       : false;
  // Reached only when the read succeeded. After a throw it stays false, and _save then leaves the
  // configuration alone instead of writing the initial field values over it.
  configLoaded_ = true;
  emit languageChanged();
}

QCoro::Task<> SettingsPanelState::_loadPrompt() {
  if (!services_.platform) co_return;
  const QString text = loadCustomPrompt(services_.platform->preferences());
  if (!promptEdited_) {
    promptText_ = text;
    emit promptTextChanged();
  }
  // Set even when the user's text was kept: it records that the preference could be read, which is
  // what permits _save to write the edited text. Without a platform it stays false.
  promptLoaded_ = true;
}

QCoro::Task<> SettingsPanelState::_loadWebhook() {
  if (!services_.platform) co_return;
  const QString text = loadWebhook(services_.platform->preferences());
  if (!webhookEdited_) {
    webhookText_ = text;
    emit webhookTextChanged();
  }
  webhookLoaded_ = true;
}

QCoro::Task<> SettingsPanelState::_loadProvider() {
  QPointer<SettingsPanelState> self(this);
  auto read = services_.loadProvider();
  const AsrProvider* provider = co_await std::move(read);
  if (!alive(self)) co_return;
  // A null result keeps the default provider, so provider_ is never null and its readers need no
  // check.
  if (!provider || provider == provider_) co_return;
  provider_ = provider;
  // The options go first, so the view has the new table before languageChanged makes it read
  // sourceIndex, which is a row in that table.
  emit sourceOptionsChanged();
  emit languageChanged();
}

void SettingsPanelState::_loadUsage() {
  if (!services_.platform) return;
  usage_ = sumMonthlyUsage(services_.platform->preferences(), now());
  emit usageChanged();
}

// --- closing and saving

QCoro::Task<> SettingsPanelState::_save() {
  QPointer<SettingsPanelState> self(this);
  // What could not be written, told to the user in one toast; each part is tried regardless.
  QStringList unsaved;
  // Stays true when the configuration was never loaded and its write is skipped; only a failed
  // write turns it false.
  bool configSaved = true;
  if (configLoaded_) {
    LanguageSettings settings;
    settings.sourceLanguage = sourceLanguage_;
    settings.translationTarget = translationTarget_;
    settings.outputLevel = outputLevel_;
    settings.diarizationEnabled = diarization_;
    try {
      auto write = services_.saveSettings(settings);
      co_await std::move(write);
    } catch (const ConfigWriteError& e) {
      configSaved = false;
      logLine(QStringLiteral("[settings] save failed: ") + QString::fromUtf8(e.what()));
      // The empty path is tested first because the other two messages name the file.
      unsaved << (e.path().isEmpty() ? QStringLiteral("识别与翻译设置未保存：找不到保存配置的文件夹")
                  : e.unread()       ? QStringLiteral("识别与翻译设置未保存：无法读取 %1，该文件保持原样").arg(e.path())
                                     : QStringLiteral("识别与翻译设置未保存：无法写入 ") + e.path());
    } catch (const std::exception& e) {
      configSaved = false;
      logLine(QStringLiteral("[settings] save failed: ") + QString::fromUtf8(e.what()));
      unsaved << QStringLiteral("识别与翻译设置未保存：配置文件格式有误");
    }
    if (!alive(self)) co_return;
  }
  if (services_.platform) {
    Preferences& prefs = services_.platform->preferences();
    // Each write gets its own try, so a failing prompt does not keep the webhook from being
    // stored. Holding unsaved by reference is sound because both calls run before this function
    // ends, with no wait between.
    auto store = [&unsaved](const QString& what, const std::function<void()>& write) {
      try {
        write();
      } catch (const std::exception& e) {
        logLine(QStringLiteral("[settings] save failed: ") + QString::fromUtf8(e.what()));
        unsaved << what + QStringLiteral("未保存");
      }
    };
    if (promptLoaded_) store(QStringLiteral("自定义提示词"), [&] { saveCustomPrompt(prefs, promptText_); });
    if (webhookLoaded_) store(QStringLiteral("推送地址"), [&] { saveWebhook(prefs, webhookText_); });
  }
  if (unsaved.isEmpty()) {
    setFooter(QStringLiteral("已保存"), true);
  } else {
    const QString message = unsaved.join(QStringLiteral("；"));
    setFooter(message, false);
    if (services_.toast) services_.toast(message, false);
  }
  // Depends on the configuration alone: a prompt or webhook that could not be stored does not hold
  // back onSaved.
  if (configSaved && services_.onSaved) services_.onSaved();
}

QCoro::Task<> SettingsPanelState::_closeAndSave() {
  // closing_ is never reset, so a second call returns at once and neither saves nor calls onClose
  // again.
  if (closing_) co_return;
  closing_ = true;
  QPointer<SettingsPanelState> self(this);
  // Does nothing after attachView. If no view was ever attached, it starts the loads now, since
  // without them no part would be marked as loaded and nothing would be written.
  _open();
  // The count must be tested before waiting: once the loads are done the signal does not come
  // again, and the wait would not end.
  if (loadsPending_ > 0) {
    co_await qCoro(this, &SettingsPanelState::loadsFinished);
    if (!alive(self)) co_return;
  }
  // An exception from saving is logged and goes no further, so onClose still runs and the panel
  // can close.
  try {
    auto save = _save();
    co_await std::move(save);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[settings] save failed: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    logLine(QStringLiteral("[settings] save failed"));
  }
  if (!alive(self)) co_return;
  if (services_.onClose) services_.onClose();
}

QCoro::Task<> SettingsPanelState::_openExtensionPairing() {
  QPointer<SettingsPanelState> self(this);
  // Copied before the wait, so the clipboard fallback below needs nothing from the state.
  const QString text = pairing();
  if (text.isEmpty()) co_return;
  auto run = ExtensionPairing::open(ExtensionPairing::address(text), services_.launcher);
  const bool opened = co_await std::move(run);
  if (opened) {
    if (alive(self)) setFooter(QStringLiteral("已打开浏览器，扩展会自动填入连接串"), true);
    co_return;
  }
  // Runs before the alive check on purpose of order: the text is local, so the copy works even
  // when the panel has gone, and only the footer needs the state.
  QGuiApplication::clipboard()->setText(text);
  if (alive(self)) setFooter(QStringLiteral("无法打开浏览器，连接串已复制，请粘贴到扩展设置"), false);
}

QCoro::Task<> SettingsPanelState::_addHotword() {
  QPointer<SettingsPanelState> self(this);
  HotwordStore* store = services_.hotwords;
  const QString word = hotwordText_.trimmed();
  bool added = false;
  // A blank word or a missing store skips the call and leaves added false, as does an exception
  // from add.
  if (!word.isEmpty() && store) {
    try {
      auto add = store->add(word);
      added = co_await std::move(add);
    } catch (const std::exception& e) {
      logLine(QStringLiteral("[settings] hot word not stored: ") + QString::fromUtf8(e.what()));
    }
  }
  if (!alive(self)) co_return;
  setHotwordText(QString());
  // Called only when add reported true, so a refused word does not make the live panel apply its
  // hot words again.
  if (added && services_.onHotwordsChanged) services_.onHotwordsChanged();
}

QCoro::Task<> SettingsPanelState::_removeHotword(int index) {
  QPointer<SettingsPanelState> self(this);
  HotwordStore* store = services_.hotwords;
  // The index comes from the view and is checked against the present count, so a row that no
  // longer exists is ignored.
  if (!store || index < 0 || index >= store->count()) co_return;
  try {
    auto remove = store->removeAt(index);
    co_await std::move(remove);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[settings] hot word removal not stored: ") + QString::fromUtf8(e.what()));
  }
  // Also reached after the catch: the live panel is told even when removeAt threw.
  if (alive(self) && services_.onHotwordsChanged) services_.onHotwordsChanged();
}

// --- the view's taps

void SettingsPanelState::chooseSource(const QString& code) {
  // Set on each call, even for the language already shown, so a load still running cannot replace
  // what the user tapped.
  sourceEdited_ = true;
  sourceLanguage_ = code;
  emit languageChanged();
}

void SettingsPanelState::chooseTarget(const QString& code) {
  targetEdited_ = true;
  translationTarget_ = code;
  emit languageChanged();
}

void SettingsPanelState::chooseOutputLevel(int level) {
  levelEdited_ = true;
  outputLevel_ = level;
  emit languageChanged();
}

void SettingsPanelState::toggleDiarization() {
  diarizationEdited_ = true;
  diarization_ = !diarization_;
  emit languageChanged();
}

// The handler runs before the shown value changes. If it passes the value back through
// setPauseIdle, the call below finds it equal and emits nothing more. chooseMode and chooseTint
// follow the same order.
void SettingsPanelState::choosePauseIdle(bool on) {
  if (services_.onPauseIdle) services_.onPauseIdle(on);
  setPauseIdle(on);
}

void SettingsPanelState::chooseMode(int mode) {
  const auto m = static_cast<UiMode>(mode);
  if (services_.onMode) services_.onMode(m);
  setMode(m);
}

void SettingsPanelState::chooseTint(int tint) {
  const auto t = static_cast<GlassTint>(tint);
  if (services_.onTint) services_.onTint(t);
  setTint(t);
}

void SettingsPanelState::copyPairing() {
  const QString text = pairing();
  // With no pairing text the clipboard and the footer are left as they are.
  if (text.isEmpty()) return;
  QGuiApplication::clipboard()->setText(text);
  setFooter(QStringLiteral("连接串已复制"), true);
}

// These four taps return to the view without waiting; detach takes the coroutine and a label for
// it.
void SettingsPanelState::openPairing() { detach(_openExtensionPairing(), "[settings] pairing"); }
void SettingsPanelState::addHotword() { detach(_addHotword(), "[settings] hot word"); }
void SettingsPanelState::removeHotword(int index) { detach(_removeHotword(index), "[settings] hot word"); }
void SettingsPanelState::closeAndSave() { detach(_closeAndSave(), "[settings] close"); }

}  // namespace parlivo
