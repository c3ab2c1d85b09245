// The language-model service's key, address and model, from the "llm" section of the merged
// recognition configuration (so a remote configuration can hand out the key).
#pragma once

#include <QString>

#include "async/clock.h"

namespace parlivo {

struct LlmConfig {
  QString apiKey;
  QString baseUrl;
  QString model;

  // "apiKey" when a non-empty text, else $DEEPSEEK_API_KEY; "baseUrl" else the public DeepSeek
  // address; "model" else "deepseek-chat". Throws ConfigTypeError on a member of the wrong type.
  static LlmConfig load(const Clock& clock = systemClock());

  static inline const QString kDefaultBaseUrl = QStringLiteral("https://api.deepseek.com");
  static inline const QString kDefaultModel = QStringLiteral("deepseek-chat");
};

}  // namespace parlivo
