/*
 * Holds the fixed table of translation targets, which pairs a language code with a label written
 * in that language; the empty code stands for no translation.
 */
#include "config/language_options.h"

namespace parlivo {

const QList<LanguageOption>& translationTargetLanguages() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. Row order is display order.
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

}  // namespace parlivo
