/*
 * Builds one Qwen start record per open() call and starts a stream with it. The source language,
 * the translation target and the hot words are read anew each time, while the address, key and
 * model come from the start record passed in. The host's translation target is set first, then the
 * run is checked, and only then is the record filled. A configuration that cannot be read does not
 * stop the start.
 */
#include "asr_qwen/qwen_session_opener.h"

#include <QHash>
#include <algorithm>

#include "asr_qwen/qwen_provider.h"
#include "asr_qwen/qwen_start_call.h"
#include "config/language_settings.h"
#include "hotwords/hotword_store.h"

namespace parlivo {
namespace {

// Counted in UTF-16 units after trimming; a word of 16 is left out whole, not cut.
constexpr qsizetype kMaxVocabularyWordLength = 15;
constexpr int kMaxVocabularyWords = 2000;

}  // namespace

QCoro::Task<OpenedStream> QwenSessionOpener::open(std::any start, SpeakerTag tag) {
  const std::function<bool()> current = host_.runCheck();
  const QwenStartConfig section = std::any_cast<const QwenStartConfig&>(start);
  loadTranslationTarget();
  if (!current()) co_return OpenedStream{};
  QString sourceLanguage;
  try {
    const Json raw = host_.rawConfig();
    const Json& languages = languageSection(raw);
    if (auto s = languages.find("sourceLanguage"); s != languages.end() && s->is_string())
      sourceLanguage = configjson::toQString(s->get<std::string>());
  } catch (const std::exception&) {
    // An unreadable raw configuration gives no source language.
  }
  QwenStartConfig config;
  config.url = section.url;
  config.apiKey = section.apiKey;
  config.model = section.model;
  config.languageHints = qwenHintsFor(sourceLanguage);
  config.vocabulary = qwenVocabulary(host_.hotwords().words());
  co_return OpenedStream{startQwen(host_.core(), config, tag)};
}

// The first target alone counts: "en" followed by "ja" gives "英文" and the label "→ 英文". An empty
// list, a first entry that is no string or an unknown code ends in an empty name, which clears the
// host's target and leaves the label alone.
void QwenSessionOpener::loadTranslationTarget() {
  QString code;
  try {
    const Json raw = host_.rawConfig();
    const Json& languages = languageSection(raw);
    if (auto list = languages.find("translationTargets");
        list != languages.end() && list->is_array() && !list->empty()) {
      const Json& first = list->front();
      if (first.is_string()) code = configjson::toQString(first.get<std::string>());
    }
  } catch (const std::exception&) {
    return;  // the target stays as it was
  }
  const QString target = translationTargetName(code);
  host_.setTranslationTarget(target);
  if (!target.isEmpty() && host_.panelCheck()()) host_.setDirectionLabel(QStringLiteral("→ ") + target);
}

// Weights are brought into 1 to 50, so 0 becomes 1 and 80 becomes 50. Without a usable word the
// result is "{}".
QString qwenVocabulary(const QList<Hotword>& words) {
  Json vocabulary = Json::object();
  for (const Hotword& h : words) {
    const QString word = h.word.trimmed();
    if (word.isEmpty() || word.size() > kMaxVocabularyWordLength) continue;
    // A repeated word keeps its first place and takes the later weight.
    vocabulary[configjson::toStd(word)] = std::clamp(h.weight, 1, 50);
    // The size counts distinct words, so repeats do not use up the limit.
    if (vocabulary.size() >= size_t(kMaxVocabularyWords)) break;
  }
  return QString::fromStdString(vocabulary.dump());
}

QStringList qwenHintsFor(const QString& sourceLanguage) { return qwenLanguageHints(sourceLanguage).mid(0, 4); }

QString translationTargetName(const QString& code) {
  static const QHash<QString, QString> names{
      {"cn", "中文"}, {"en", "英文"},   {"ja", "日文"},     {"ko", "韩文"},     {"de", "德文"},
      {"fr", "法文"}, {"ru", "俄文"},   {"es", "西班牙文"}, {"pt", "葡萄牙文"}, {"it", "意大利文"},
      {"th", "泰文"}, {"vi", "越南文"}, {"ar", "阿拉伯文"}, {"id", "印尼文"},   {"hi", "印地文"},
  };
  return names.value(code);
}

}  // namespace parlivo
