// The user's language settings of recognition, which the settings panel edits and the providers
// read: the source language, the translation target, the result detail level and the service's
// own speaker separation. The configuration keeps them in its "tingwu" section, the form
// asr.json has always had, beside that provider's own members.
#pragma once

#include <QString>

#include "config/config_json.h"

namespace parlivo {

inline constexpr char kLanguageSection[] = "tingwu";

// What the settings panel saves.
struct LanguageSettings {
  QString sourceLanguage;
  QString translationTarget;  // empty: no translation
  qint64 outputLevel = 2;
  bool diarizationEnabled = false;
};

// The document's language section when it is an object, else an empty object.
inline const Json& languageSection(const Json& document) {
  static const Json empty = Json::object();
  if (!document.is_object()) return empty;
  const auto section = document.find(kLanguageSection);
  return section != document.end() && section->is_object() ? *section : empty;
}

}  // namespace parlivo
