// The language options of the recognition settings: a code with its label, and the translation
// targets the settings panel offers (in display order). Each provider's folder has its own
// source languages; asr/asr_provider_table.h has every known source code.
#pragma once

#include <QList>
#include <QString>

namespace parlivo {

struct LanguageOption {
  QString code;
  QString label;
};

const QList<LanguageOption>& translationTargetLanguages();  // first: the empty code, no translation

}  // namespace parlivo
