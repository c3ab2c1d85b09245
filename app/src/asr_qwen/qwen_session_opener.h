// Opens Qwen's sessions: with the hot words as its vocabulary and language hints for the user's
// source language, both from the configuration as it is at each start; the user's translation
// target (Qwen translates nothing itself) becomes the language model's, and the panel's
// direction label shows it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <any>

#include "asr_seam/asr_session_opener.h"
#include "core_client/records.h"

namespace parlivo {

// The hot words as Qwen's vocabulary (a JSON object of word → weight).
QString qwenVocabulary(const QList<Hotword>& words);
// Qwen's language hints for the user's source language (at most four).
QStringList qwenHintsFor(const QString& sourceLanguage);
// The name of a translation target language code, empty for an unknown one.
QString translationTargetName(const QString& code);

class QwenSessionOpener final : public AsrSessionOpener {
 public:
  explicit QwenSessionOpener(AsrOpenerHost& host) : host_(host) {}

  QCoro::Task<OpenedStream> open(std::any start, SpeakerTag tag) override;

 private:
  // The language the captions are translated into, from the configuration; an unreadable one
  // leaves it as it was.
  void loadTranslationTarget();

  AsrOpenerHost& host_;
};

}  // namespace parlivo
