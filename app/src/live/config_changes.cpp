// What a recognition start needs besides the configuration (the Tingwu hot-word vocabulary, the
// Qwen vocabulary, hints and translation target) and how a changed configuration reaches a
// running session.
#include <QHash>
#include <algorithm>

#include "async/clock.h"
#include "async/detach.h"
#include "config/language_options.h"
#include "core_client/core_client.h"
#include "core_client/core_stream.h"
#include "hotwords/hotword_store.h"
#include "live/live_session_controller.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

const QString kPhraseIdKey = QStringLiteral("ov-phrase-id");
// Counted in UTF-16 units, as QString::size does, so a character outside the basic plane counts as
// two.
constexpr qsizetype kMaxVocabularyWordLength = 15;
constexpr int kMaxVocabularyWords = 2000;

}  // namespace

// Gives the id of the synchronised vocabulary, or none when the provider is another one, the list
// is empty, credentials are missing or the sync fails. Callers cannot tell these cases apart from
// the result.
QCoro::Task<std::optional<QString>> LiveSessionController::_ensurePhraseId(AsrConfig config) {
  if (config.provider != AsrProvider::tingwu || !config.tingwu) co_return std::nullopt;
  const QList<Hotword> words = hotwords_->words();
  if (words.isEmpty()) {
    phraseId_.reset();
    co_return std::nullopt;
  }
  // The shared copy stays readable if the controller goes during an await, so it is tested before
  // any member is touched again.
  const std::shared_ptr<Life> life = life_;
  try {
    const AsrTokenResult credentials = co_await ensureToken_();
    if (!life->mounted) co_return std::nullopt;
    if (!credentials.token) {
      logLine(QStringLiteral("[hotword] skipped: no STS credentials"));
      // Missing credentials leave the earlier id in memory, whereas a failed sync below forgets
      // it.
      co_return std::nullopt;
    }
    HotwordSyncConfig sync;
    sync.accessKeyId = credentials.token->accessKeyId;
    sync.accessKeySecret = credentials.token->accessKeySecret;
    sync.region = config.tingwu->region;
    sync.securityToken = credentials.token->securityToken;
    // The id from the previous sync is passed along with the full word list.
    const QString id = co_await core_->syncHotwords(sync, words, phraseId_);
    if (!life->mounted) co_return std::nullopt;
    phraseId_ = id;
    platform_.preferences().setValue(kPhraseIdKey, id);
    logLine(QStringLiteral("[hotword] synced phraseId=") + id + QStringLiteral(" (") + QString::number(words.size()) +
            QStringLiteral(" words)"));
    co_return id;
  } catch (const std::exception& e) {
    // An exception can also arrive after the controller has gone, so this test comes before the
    // reset.
    if (!life->mounted) co_return std::nullopt;
    phraseId_.reset();
    logLine(QStringLiteral("[hotword] sync failed: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

QString LiveSessionController::_qwenVocabulary() const {
  Json vocabulary = Json::object();
  for (const Hotword& h : hotwords_->words()) {
    const QString word = h.word.trimmed();
    // A word of 15 units is kept and one of 16 is skipped, not shortened.
    if (word.isEmpty() || word.size() > kMaxVocabularyWordLength) continue;
    // A repeated word keeps its first place and takes the later weight.
    vocabulary[configjson::toStd(word)] = std::clamp(h.weight, 1, 50);
    // Counts distinct entries, so repeats do not use up the limit. Once it is reached the loop
    // ends, and a later repeat no longer changes a weight.
    if (vocabulary.size() >= size_t(kMaxVocabularyWords)) break;
  }
  return QString::fromStdString(vocabulary.dump());
}

QStringList LiveSessionController::_qwenHintsFor(const QString& sourceLanguage) {
  // At most the first four hints; a shorter list is returned whole.
  return qwenLanguageHints(sourceLanguage).mid(0, 4);
}

QString LiveSessionController::translationTargetName(const QString& code) {
  static const QHash<QString, QString> names{
      {"cn", "中文"}, {"en", "英文"},   {"ja", "日文"},     {"ko", "韩文"},     {"de", "德文"},
      {"fr", "法文"}, {"ru", "俄文"},   {"es", "西班牙文"}, {"pt", "葡萄牙文"}, {"it", "意大利文"},
      {"th", "泰文"}, {"vi", "越南文"}, {"ar", "阿拉伯文"}, {"id", "印尼文"},   {"hi", "印地文"},
  };
  // An unknown code gives an empty name, which _loadQwenTranslationTarget treats as no target.
  return names.value(code);
}

QCoro::Task<> LiveSessionController::_loadQwenTranslationTarget() {
  QString code;
  try {
    const Json raw = loadRawConfig_();
    if (auto t = raw.find("tingwu"); t != raw.end() && t->is_object()) {
      // Only the first listed target counts. A missing section, an empty list or an entry that is
      // not a string leaves the code empty.
      if (auto list = t->find("translationTargets"); list != t->end() && list->is_array() && !list->empty()) {
        const Json& first = list->front();
        if (first.is_string()) code = configjson::toQString(first.get<std::string>());
      }
    }
  } catch (const std::exception&) {
    co_return;  // the target stays as it was
  }
  // An empty code clears the target, unlike an exception above, which keeps it. The direction
  // label is changed only when there is a name to show.
  translationTarget_ = translationTargetName(code);
  if (!translationTarget_.isEmpty() && life_->mounted) {
    directionLabel_ = QStringLiteral("→ ") + translationTarget_;
    emit directionLabelChanged();
  }
}

QCoro::Task<> LiveSessionController::_applyConfigNow() {
  if (!_streaming()) {
    _setPhase(Phase::Idle);
    co_return;
  }
  const Guard g = guard();
  const AsrConfig config = loadConfig_();
  // Synchronised once before the channels reopen, so that their new streams can use the new
  // vocabulary.
  const std::optional<QString> phrase = co_await _ensurePhraseId(config);
  if (!current(g)) co_return;
  // None is also the normal result for another provider or an empty list, so both are excluded and
  // the notice appears only when words were to be synchronised.
  if (!phrase && config.provider == AsrProvider::tingwu && !hotwords_->words().isEmpty())
    showSnack(QStringLiteral("热词设置没有生效，请稍后重试"), false);
  co_await clock_.sleep(Millis(timings_.applyConfigWaitMs));
  if (!current(g)) co_return;
  // A copy, as the enabled channels can change during the awaits in the loop.
  const QList<SpeakerTag> tags = enabledTags_;
  for (SpeakerTag tag : tags) {
    co_await _restartAsrFor(tag);
    if (!current(g)) co_return;
  }
  _setPhase(Phase::Transcribing);
}

QCoro::Task<> LiveSessionController::_restartAsrFor(SpeakerTag tag) {
  const Guard g = guard();
  const AsrConfig config = loadConfig_();
  // For any other provider the running stream is left open and undisturbed.
  if (!current(g) || config.provider != AsrProvider::tingwu || !config.tingwu) co_return;
  ++asrGen_[tag];
  removeAsrSub(tag);
  detach(core_->stopStreaming(tag), "stop recognition");
  co_await clock_.sleep(Millis(timings_.restartAsrWaitMs));
  // A channel switched off meanwhile stays closed.
  if (!current(g) || !enabledTags_.contains(tag)) co_return;
  std::unique_ptr<LineStream> stream = co_await _openStream(config, tag);
  if (!stream) co_return;
  // Tested again because opening takes time: the run may have ended or the channel may have been
  // switched off, and the new stream is then discarded unheard.
  if (!current(g) || !enabledTags_.contains(tag)) {
    stream.reset();
    // The stop names only the channel, so it is not sent while a session streams, where it could
    // hit a newer stream.
    if (g.life->mounted && !_streaming()) detach(core_->stopStreaming(tag), "stop recognition");
    co_return;
  }
  // The transcript begins the new task before any line of the new stream can reach it.
  transcript_->beginTask(tag);
  _listenAsr(tag, std::move(stream));
}

}  // namespace parlivo
