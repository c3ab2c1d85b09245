/*
 * Connects Qwen to the provider table: it turns the "qwen" section into a start record, creates
 * the opener and the event reader, and lists the source languages with the hints they stand for.
 * addFromEnvironment must run before choose(), which then finds the section written there; that
 * way a key in the environment is enough to select Qwen. The provider has no fields, so one
 * instance is shared.
 */
#include "asr_qwen/qwen_provider.h"

#include "asr_qwen/qwen_event_reader.h"
#include "asr_qwen/qwen_session_opener.h"
#include "asr_qwen/qwen_start_call.h"

namespace parlivo {
namespace cj = configjson;
namespace {

class QwenProvider final : public AsrProvider {
 public:
  QString name() const override { return QStringLiteral("qwen"); }
  // The type of the record that choose() returns; the table uses it to get from a record back to
  // this provider.
  const std::type_info& startType() const override { return typeid(QwenStartConfig); }

  // With DASHSCOPE_API_KEY set and not empty, and no non-empty "qwen"."apiKey" in the document,
  // "qwen" becomes a new section with that key (any "qwen" there is replaced).
  void addFromEnvironment(Json& document) const override {
    const QString key = qEnvironmentVariable("DASHSCOPE_API_KEY");
    if (key.isEmpty()) return;
    if (auto q = document.find("qwen"); q != document.end() && q->is_object()) {
      if (auto k = q->find("apiKey"); k != q->end() && k->is_string() && !k->get_ref<const std::string&>().empty())
        return;
    }
    // Built from nothing, so a model, address or hints in a section without a key are not carried
    // over.
    Json qwen = Json::object();
    qwen["apiKey"] = cj::toStd(key);
    // Tests whether the variable is set, not whether it has text: one reported as set but empty
    // gives an empty model instead of the default. The address below follows the same rule.
    qwen["model"] = cj::toStd(qEnvironmentVariableIsSet("QWEN_ASR_MODEL") ? qEnvironmentVariable("QWEN_ASR_MODEL")
                                                                          : kDefaultQwenModel);
    qwen["url"] = cj::toStd(qEnvironmentVariableIsSet("DASHSCOPE_WS_URL") ? qEnvironmentVariable("DASHSCOPE_WS_URL")
                                                                          : kDefaultQwenUrl);
    qwen["languageHints"] = Json::array();
    document["qwen"] = std::move(qwen);
  }

  // Chosen by a "qwen" object whose "apiKey", trimmed, is not empty, whatever the "provider".
  std::any choose(const Json& document, const QString& named) const override {
    (void)named;
    const Json* q = cj::object(document, "qwen", QStringLiteral("qwen"));
    // The empty std::any tells the caller that Qwen is not chosen, and the next provider in the
    // table is asked.
    if (!q) return {};
    const QString key = cj::text(*q, "apiKey", QStringLiteral("qwen.apiKey")).value_or(QString()).trimmed();
    if (key.isEmpty()) return {};
    QwenStartConfig qwen;
    // The trimmed key is stored, so " k1 " in the document is used as "k1".
    qwen.apiKey = key;
    // Each of the remaining members has a fallback, so a section with nothing but a key is
    // complete: it gets the default address and model and no hints.
    qwen.url = cj::text(*q, "url", QStringLiteral("qwen.url")).value_or(kDefaultQwenUrl);
    qwen.model = cj::text(*q, "model", QStringLiteral("qwen.model")).value_or(kDefaultQwenModel);
    qwen.languageHints = cj::texts(*q, "languageHints", QStringLiteral("qwen.languageHints")).value_or(QStringList());
    return qwen;
  }

  bool configured(const std::any& start) const override {
    // The record must be Qwen's own; another type makes the cast throw std::bad_any_cast.
    return !std::any_cast<const QwenStartConfig&>(start).apiKey.isEmpty();
  }

  // Not null, so sourceLanguagesOf shows this list instead of the default provider's. It points to
  // a function's static table, which callers may keep but do not own.
  const QList<LanguageOption>* sourceLanguages() const override { return &qwenSourceLanguages(); }

  std::unique_ptr<AsrSessionOpener> makeOpener(AsrOpenerHost& host) const override {
    return std::make_unique<QwenSessionOpener>(host);
  }
  // A new reader for each call, because a reader holds the values of the event it is reading and
  // cannot be shared between transcripts.
  std::unique_ptr<AsrEventReader> makeEventReader() const override { return std::make_unique<QwenEventReader>(); }
};

}  // namespace

const AsrProvider& qwenProvider() {
  // Created at the first call and kept until the program ends, so the address stored in the
  // provider table stays valid.
  static const QwenProvider provider;
  return provider;
}

// The codes are the application's own and not always what the hints contain: "cn" here becomes
// "zh" there. A code added to this table also needs a case in qwenLanguageHints, or it yields no
// hints, as "multilingual" does.
const QList<LanguageOption>& qwenSourceLanguages() {
  static const QList<LanguageOption> table{
      {QStringLiteral("multilingual"), QStringLiteral("多语种自由说（自动识别，不限语种）")},
      {QStringLiteral("cn"), QStringLiteral("中文")},
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("yue"), QStringLiteral("粤语")},
      {QStringLiteral("ja"), QStringLiteral("日本語")},
      {QStringLiteral("ko"), QStringLiteral("한국어")},
      {QStringLiteral("fspk"), QStringLiteral("中英文自由说（更准）")},
      {QStringLiteral("de"), QStringLiteral("德语（Deutsch）")},
      {QStringLiteral("fr"), QStringLiteral("法语（Français）")},
      {QStringLiteral("ru"), QStringLiteral("俄语（Русский）")},
      {QStringLiteral("es"), QStringLiteral("西班牙语（Español）")},
      {QStringLiteral("pt"), QStringLiteral("葡萄牙语（Português）")},
      {QStringLiteral("it"), QStringLiteral("意大利语（Italiano）")},
      {QStringLiteral("th"), QStringLiteral("泰语（ไทย）")},
      {QStringLiteral("vi"), QStringLiteral("越南语（Tiếng Việt）")},
      {QStringLiteral("ar"), QStringLiteral("阿拉伯语（العربية）")},
      {QStringLiteral("id"), QStringLiteral("印尼语（Bahasa Indonesia）")},
      {QStringLiteral("hi"), QStringLiteral("印地语（हिन्दी）")},
  };
  return table;
}

// Maps a source code to a list of hints: "cn" gives "zh", "fspk" gives "zh" and "en", and "ja"
// gives itself. A code without a case gives an empty list, which is also what an unknown or empty
// code gets, so the caller sees no error.
QStringList qwenLanguageHints(const QString& code) {
  static const QStringList asItself{
      QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("de"), QStringLiteral("fr"),
      QStringLiteral("ru"), QStringLiteral("es"), QStringLiteral("pt"), QStringLiteral("it"), QStringLiteral("th"),
      QStringLiteral("vi"), QStringLiteral("ar"), QStringLiteral("id"), QStringLiteral("hi")};
  if (code == QLatin1String("cn")) return {QStringLiteral("zh")};
  if (code == QLatin1String("fspk")) return {QStringLiteral("zh"), QStringLiteral("en")};
  if (asItself.contains(code)) return {code};
  return {};
}

}  // namespace parlivo
