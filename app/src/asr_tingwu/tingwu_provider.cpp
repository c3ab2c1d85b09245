/*
 * Describes Tingwu to the provider table: its default section, the typed start record read from
 * the merged document, the answers about that record, and the factories for its opener and event
 * reader. The std::any from choose() holds the type that startType() names, and configured() and
 * directionLabel() cast back to it, so these must change together. The provider object has no
 * state, and one shared instance serves its callers.
 */
#include "asr_tingwu/tingwu_provider.h"

#include <limits>

#include "asr_tingwu/tingwu_event_reader.h"
#include "asr_tingwu/tingwu_session_opener.h"
#include "asr_tingwu/tingwu_start_call.h"
#include "config/deployment_settings.h"

namespace parlivo {
namespace cj = configjson;
namespace {

// An absent member gives the fallback. -1 and 4294967296 throw ConfigTypeError, while 4294967295
// is the highest value that passes, so the final cast loses nothing. "where" is the dotted path
// shown in the error.
quint32 unsigned32(const Json& object, const char* key, const QString& where, quint32 fallback) {
  const auto v = cj::integer(object, key, where);
  if (!v) return fallback;
  if (*v < 0 || *v > qint64(std::numeric_limits<quint32>::max()))
    throw ConfigTypeError(QStringLiteral("type error: \"%1\" must be an unsigned 32-bit integer").arg(where));
  return quint32(*v);
}

class TingwuProvider final : public AsrProvider {
 public:
  QString name() const override { return QStringLiteral("tingwu"); }
  const std::type_info& startType() const override { return typeid(TingwuStartConfig); }

  // Assigns a whole new object, so a "tingwu" section already in the document is replaced, not
  // merged.
  void addBuiltin(Json& document) const override {
    Json tingwu = Json::object();
    tingwu["accessKeyId"] = cj::toStd(deployment::tingwuAccessKeyId());
    tingwu["accessKeySecret"] = cj::toStd(deployment::tingwuAccessKeySecret());
    tingwu["appKey"] = cj::toStd(deployment::tingwuAppKey());
    tingwu["region"] = "cn-beijing";
    tingwu["sourceLanguage"] = "multilingual";
    tingwu["languageHints"] = Json::array({"ko", "cn"});
    tingwu["othersSourceLanguage"] = "cn";
    tingwu["othersLanguageHints"] = Json::array();
    tingwu["translationTargets"] = Json::array();
    tingwu["outputLevel"] = 2;
    tingwu["diarizationEnabled"] = true;
    tingwu["speakerCount"] = 0;
    document["tingwu"] = std::move(tingwu);
  }

  // Chosen by name; every member of "tingwu" or its default ("tingwu" absent counts as empty).
  std::any choose(const Json& document, const QString& named) const override {
    // The name is tested before the section is read, so a wrong type in an unchosen "tingwu"
    // raises no error.
    if (named != name()) return {};
    static const Json empty = Json::object();
    const Json* section = cj::object(document, "tingwu", QStringLiteral("tingwu"));
    const Json& t = section ? *section : empty;
    auto where = [](const char* key) { return QStringLiteral("tingwu.") + QLatin1String(key); };
    // These fallbacks serve members missing from the merged document and are not the values of
    // addBuiltin(): without "sourceLanguage" the record gets "cn", not "multilingual", and without
    // "diarizationEnabled" it gets false, not true.
    TingwuStartConfig tingwu;
    tingwu.accessKeyId = cj::text(t, "accessKeyId", where("accessKeyId")).value_or(QString());
    tingwu.accessKeySecret = cj::text(t, "accessKeySecret", where("accessKeySecret")).value_or(QString());
    tingwu.appKey = cj::text(t, "appKey", where("appKey")).value_or(QString());
    tingwu.region = cj::text(t, "region", where("region")).value_or(QStringLiteral("cn-beijing"));
    tingwu.sourceLanguage = cj::text(t, "sourceLanguage", where("sourceLanguage")).value_or(QStringLiteral("cn"));
    tingwu.languageHints = cj::texts(t, "languageHints", where("languageHints")).value_or(QStringList());
    tingwu.translationTargets = cj::texts(t, "translationTargets", where("translationTargets")).value_or(QStringList());
    tingwu.outputLevel = unsigned32(t, "outputLevel", where("outputLevel"), 2);
    tingwu.diarizationEnabled = cj::boolean(t, "diarizationEnabled", where("diarizationEnabled")).value_or(false);
    tingwu.speakerCount = unsigned32(t, "speakerCount", where("speakerCount"), 0);
    return tingwu;
  }

  // A start record of another type makes the cast throw std::bad_any_cast.
  bool configured(const std::any& start) const override {
    return !std::any_cast<const TingwuStartConfig&>(start).accessKeyId.isEmpty();
  }
  bool reopensForChanges() const override { return true; }
  // Tingwu translates itself: from its source language into its first target.
  std::optional<QString> directionLabel(const std::any& start) const override {
    const auto& tingwu = std::any_cast<const TingwuStartConfig&>(start);
    // Source "cn" with targets "en" and "ja" gives "cn → en"; the label shows codes, not language
    // names.
    if (tingwu.translationTargets.isEmpty()) return std::nullopt;
    return tingwu.sourceLanguage + QStringLiteral(" → ") + tingwu.translationTargets.first();
  }

  const QList<LanguageOption>* sourceLanguages() const override { return &tingwuSourceLanguages(); }

  std::unique_ptr<AsrSessionOpener> makeOpener(AsrOpenerHost& host) const override {
    return std::make_unique<TingwuSessionOpener>(host);
  }
  std::unique_ptr<AsrEventReader> makeEventReader() const override { return std::make_unique<TingwuEventReader>(); }
};

}  // namespace

const AsrProvider& tingwuProvider() {
  static const TingwuProvider provider;
  return provider;
}

// The static table lives until the program ends, so sourceLanguages() can hand out its address.
// The session opener checks codes against it too: without its row, a configured code is replaced
// by "multilingual" when a stream opens.
const QList<LanguageOption>& tingwuSourceLanguages() {
  static const QList<LanguageOption> table{
      {QStringLiteral("multilingual"), QStringLiteral("多语种自由说（中/英/日/韩/粤/德/法/俄）")},
      {QStringLiteral("cn"), QStringLiteral("中文")},
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("yue"), QStringLiteral("粤语")},
      {QStringLiteral("ja"), QStringLiteral("日本語")},
      {QStringLiteral("ko"), QStringLiteral("한국어")},
      {QStringLiteral("fspk"), QStringLiteral("中英文自由说")},
  };
  return table;
}

}  // namespace parlivo
