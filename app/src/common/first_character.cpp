/*
 * Cuts a text after its first grapheme cluster, or after one code unit if no boundary is found.
 */
#include "common/first_character.h"

#include <QTextBoundaryFinder>

namespace parlivo {

QString firstCharacter(const QString& text) {
  if (text.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return end > 0 ? text.left(end) : text.left(1);
}

}  // namespace parlivo
