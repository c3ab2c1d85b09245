// The language options of the recognition settings: the source-language tables of Tingwu and
// Qwen and the translation targets (code and label, in display order), every known source
// code, and the Qwen language hints of a source language.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace parlivo {

struct LanguageOption {
  QString code;
  QString label;
};

const QList<LanguageOption>& tingwuSourceLanguages();
const QList<LanguageOption>& qwenSourceLanguages();
const QList<LanguageOption>& translationTargetLanguages();  // first: the empty code, no translation

// The Tingwu codes in order, then the Qwen codes not among them.
const QStringList& knownLanguageCodes();

QStringList qwenLanguageHints(const QString& code);

}  // namespace parlivo
