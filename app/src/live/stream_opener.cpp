#include "live/stream_opener.h"

#include <QHash>
#include <algorithm>

#include "parlivo/log.h"
#include "config/language_options.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "hotwords/hotword_store.h"
#include "live/live_session_controller.h"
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

StreamOpener::StreamOpener(LiveSessionController& live, std::shared_ptr<LiveLife> life,
                           std::function<Json()> loadRawConfig,
                           std::function<QCoro::Task<AsrTokenResult>()> ensureToken)
    : live_(live),
      life_(std::move(life)),
      loadRawConfig_(std::move(loadRawConfig)),
      ensureToken_(std::move(ensureToken)) {}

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
    start.vocabulary = qwenVocabulary(live_.hotwords()->words());
    co_return live_.core().startQwen(start, tag);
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
    co_return live_.core().startTingwu(start, tag);
  }
  if (!config.url.isEmpty()) co_return live_.core().startStreaming(config.url, config.token, tag);
  live_.setPhase(Phase::NoConfig);
  co_return std::unique_ptr<LineStream>();
}

QCoro::Task<std::optional<QString>> StreamOpener::ensurePhraseId(AsrConfig config) {
  if (config.provider != AsrProvider::tingwu || !config.tingwu) co_return std::nullopt;
  const QList<Hotword> words = live_.hotwords()->words();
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
    const QString id = co_await live_.core().syncHotwords(sync, words, phraseId_);
    if (!life->mounted) co_return std::nullopt;
    phraseId_ = id;
    live_.platform().preferences().setValue(kPhraseIdKey, id);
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

void StreamOpener::restorePhraseId() { phraseId_ = live_.platform().preferences().stringValue(kPhraseIdKey); }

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
  if (!translationTarget_.isEmpty() && life_->mounted) live_.prefs_->setDirectionLabel(QStringLiteral("→ ") + translationTarget_);
}

}  // namespace parlivo
