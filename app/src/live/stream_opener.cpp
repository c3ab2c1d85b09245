#include "live/stream_opener.h"

#include <QHash>
#include <algorithm>

#include "parlivo/log.h"
#include "config/language_options.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "hotwords/hotword_store.h"
#include "live/live_access.h"
#include "live/live_services.h"
#include "live/panel_preferences.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

const QString kPhraseIdKey = QStringLiteral("ov-phrase-id");
constexpr qsizetype kMaxVocabularyWordLength = 15;
constexpr int kMaxVocabularyWords = 2000;

bool isTingwuLanguage(const QString& code) {
  for (const LanguageOption& o : tingwuSourceLanguages())
    if (o.code == code) return true;
  return false;
}

}  // namespace

StreamOpener::StreamOpener(LiveAccess& live, const LiveServices& services, PanelPreferences& panel,
                           std::function<Json()> loadRawConfig,
                           std::function<QCoro::Task<AsrTokenResult>()> ensureToken)
    : live_(live),
      core_(*services.core),
      hotwords_(services.hotwords),
      preferences_(services.platform.preferences()),
      panel_(panel),
      life_(services.life),
      loadRawConfig_(std::move(loadRawConfig)),
      ensureToken_(std::move(ensureToken)) {}

bool StreamOpener::configured(const AsrConfig& config) {
  switch (config.provider) {
    case AsrProvider::qwen:
      return config.qwen && !config.qwen->apiKey.isEmpty();
    case AsrProvider::tingwu:
      return config.tingwu && !config.tingwu->accessKeyId.isEmpty();
    case AsrProvider::generic:
      return true;
  }
  return true;
}

bool StreamOpener::reopensForChanges(const AsrConfig& config) {
  return config.provider == AsrProvider::tingwu && config.tingwu;
}

QCoro::Task<std::unique_ptr<LineStream>> StreamOpener::open(AsrConfig config, SpeakerTag tag) {
  const LiveGuard g = LiveGuard::of(life_);
  if (config.provider == AsrProvider::qwen && config.qwen) {
    co_await loadQwenTranslationTarget();
    if (!g.current()) co_return std::unique_ptr<LineStream>();
    QString sourceLanguage;
    try {
      const Json raw = loadRawConfig_();
      if (auto t = raw.find("tingwu"); t != raw.end() && t->is_object()) {
        if (auto s = t->find("sourceLanguage"); s != t->end() && s->is_string())
          sourceLanguage = configjson::toQString(s->get<std::string>());
      }
    } catch (const std::exception&) {
      // An unreadable raw configuration gives no source language.
    }
    QwenStartConfig start;
    start.url = config.qwen->url;
    start.apiKey = config.qwen->apiKey;
    start.model = config.qwen->model;
    start.languageHints = qwenHintsFor(sourceLanguage);
    start.vocabulary = qwenVocabulary(hotwords_.words());
    co_return core_.startQwen(start, tag);
  }
  if (config.provider == AsrProvider::tingwu && config.tingwu) {
    const TingwuStartConfig& section = *config.tingwu;
    const QString sourceLanguage =
        isTingwuLanguage(section.sourceLanguage) ? section.sourceLanguage : QStringLiteral("multilingual");
    const AsrTokenResult credentials = co_await ensureToken_();
    if (!g.current()) co_return std::unique_ptr<LineStream>();
    if (!credentials.token) {
      logLine(QStringLiteral("[asr] tingwu: no STS credentials (service unavailable)"));
      live_.setPhase(Phase::NetError);
      live_.showSnack(QStringLiteral("暂时无法获取语音凭证，请检查网络后重试"), false);
      co_return std::unique_ptr<LineStream>();
    }
    TingwuStartConfig start = section;
    start.accessKeyId = credentials.token->accessKeyId;
    start.accessKeySecret = credentials.token->accessKeySecret;
    start.securityToken = credentials.token->securityToken;
    start.sourceLanguage = sourceLanguage;
    start.phraseId = phraseId_;
    co_return core_.startTingwu(start, tag);
  }
  if (!config.url.isEmpty()) co_return core_.startStreaming(config.url, config.token, tag);
  live_.setPhase(Phase::NoConfig);
  co_return std::unique_ptr<LineStream>();
}

QCoro::Task<std::optional<QString>> StreamOpener::ensurePhraseId(AsrConfig config) {
  if (config.provider != AsrProvider::tingwu || !config.tingwu) co_return std::nullopt;
  const QList<Hotword> words = hotwords_.words();
  if (words.isEmpty()) {
    phraseId_.reset();
    co_return std::nullopt;
  }
  const std::shared_ptr<LiveLife> life = life_;
  try {
    const AsrTokenResult credentials = co_await ensureToken_();
    if (!life->mounted) co_return std::nullopt;
    if (!credentials.token) {
      logLine(QStringLiteral("[hotword] skipped: no STS credentials"));
      co_return std::nullopt;
    }
    HotwordSyncConfig sync;
    sync.accessKeyId = credentials.token->accessKeyId;
    sync.accessKeySecret = credentials.token->accessKeySecret;
    sync.region = config.tingwu->region;
    sync.securityToken = credentials.token->securityToken;
    const QString id = co_await core_.syncHotwords(sync, words, phraseId_);
    if (!life->mounted) co_return std::nullopt;
    phraseId_ = id;
    preferences_.setValue(kPhraseIdKey, id);
    logLine(QStringLiteral("[hotword] synced phraseId=") + loggedText(id) + QStringLiteral(" (") +
            QString::number(words.size()) + QStringLiteral(" words)"));
    co_return id;
  } catch (const std::exception& e) {
    if (!life->mounted) co_return std::nullopt;
    phraseId_.reset();
    logLine(QStringLiteral("[hotword] sync failed: ") + loggedText(e.what()));
    co_return std::nullopt;
  }
}

void StreamOpener::restorePhraseId() { phraseId_ = preferences_.stringValue(kPhraseIdKey); }

QCoro::Task<> StreamOpener::applyHotwords(AsrConfig config) {
  const LiveGuard g = LiveGuard::of(life_);
  const std::optional<QString> phrase = co_await ensurePhraseId(config);
  if (!g.current()) co_return;
  if (!phrase && config.provider == AsrProvider::tingwu && !hotwords_.words().isEmpty())
    live_.showSnack(QStringLiteral("热词设置没有生效，请稍后重试"), false);
}

QString qwenVocabulary(const QList<Hotword>& words) {
  Json vocabulary = Json::object();
  for (const Hotword& h : words) {
    const QString word = h.word.trimmed();
    if (word.isEmpty() || word.size() > kMaxVocabularyWordLength) continue;
    // A repeated word keeps its first place and takes the later weight.
    vocabulary[configjson::toStd(word)] = std::clamp(h.weight, 1, 50);
    if (vocabulary.size() >= size_t(kMaxVocabularyWords)) break;
  }
  return QString::fromStdString(vocabulary.dump());
}

QStringList qwenHintsFor(const QString& sourceLanguage) {
  return qwenLanguageHints(sourceLanguage).mid(0, 4);
}

QString translationTargetName(const QString& code) {
  static const QHash<QString, QString> names{
      {"cn", "中文"}, {"en", "英文"},   {"ja", "日文"},     {"ko", "韩文"},     {"de", "德文"},
      {"fr", "法文"}, {"ru", "俄文"},   {"es", "西班牙文"}, {"pt", "葡萄牙文"}, {"it", "意大利文"},
      {"th", "泰文"}, {"vi", "越南文"}, {"ar", "阿拉伯文"}, {"id", "印尼文"},   {"hi", "印地文"},
  };
  return names.value(code);
}

QCoro::Task<> StreamOpener::loadQwenTranslationTarget() {
  QString code;
  try {
    const Json raw = loadRawConfig_();
    if (auto t = raw.find("tingwu"); t != raw.end() && t->is_object()) {
      if (auto list = t->find("translationTargets"); list != t->end() && list->is_array() && !list->empty()) {
        const Json& first = list->front();
        if (first.is_string()) code = configjson::toQString(first.get<std::string>());
      }
    }
  } catch (const std::exception&) {
    co_return;  // the target stays as it was
  }
  translationTarget_ = translationTargetName(code);
  if (!translationTarget_.isEmpty() && life_->mounted) panel_.setDirectionLabel(QStringLiteral("→ ") + translationTarget_);
}

}  // namespace parlivo
