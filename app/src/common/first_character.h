// The first character of a text as a reader sees it: a whole grapheme cluster, so a surrogate
// pair, an emoji sequence or a letter with its combining marks stays whole.
#pragma once

#include <QString>

namespace parlivo {

QString firstCharacter(const QString& text);

}  // namespace parlivo
