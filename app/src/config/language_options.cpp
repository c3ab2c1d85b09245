#include "config/language_options.h"

namespace parlivo {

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

const QList<LanguageOption>& translationTargetLanguages() {
  static const QList<LanguageOption> table{
      {QString(), QStringLiteral("不翻译")},
      {QStringLiteral("cn"), QStringLiteral("中文")},
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("ja"), QStringLiteral("日本語")},
      {QStringLiteral("ko"), QStringLiteral("한국어")},
      {QStringLiteral("de"), QStringLiteral("Deutsch")},
      {QStringLiteral("fr"), QStringLiteral("Français")},
      {QStringLiteral("ru"), QStringLiteral("Русский")},
      {QStringLiteral("es"), QStringLiteral("Español")},
      {QStringLiteral("pt"), QStringLiteral("Português")},
      {QStringLiteral("it"), QStringLiteral("Italiano")},
      {QStringLiteral("th"), QStringLiteral("ไทย")},
      {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
      {QStringLiteral("ar"), QStringLiteral("العربية")},
      {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
      {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
  };
  return table;
}

const QStringList& knownLanguageCodes() {
  static const QStringList codes = [] {
    QStringList out;
    for (const auto& o : tingwuSourceLanguages()) out.append(o.code);
    for (const auto& o : qwenSourceLanguages())
      if (!out.contains(o.code)) out.append(o.code);
    return out;
  }();
  return codes;
}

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
