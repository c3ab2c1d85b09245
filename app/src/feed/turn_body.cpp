// The rich text and the plain text of a turn's body. Texts are escaped: a caption never
// becomes markup.
#include <QColor>

#include "feed/feed_turn.h"
#include "feed/turn_body_text.h"
#include "theme/tokens.h"

namespace parlivo::feed {
namespace {

using namespace body;

QString cssColor(const QColor& c, qreal opacity = 1.0) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF() * opacity, 'f', 3));
}

// Rich text of one line: escaped, line breaks kept as line separators (one character each).
QString escaped(const QString& text) {
  QString out = text.toHtmlEscaped();
  out.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
  return out;
}

// Calls `part` with the plain text of each line and translation in order; stops when it says so.
template <typename Part>
void plainParts(const TurnGroup& turn, Part part) {
  for (const EntryRef& e : turn.entries) {
    if (!part(e->text)) return;
    if (!e->translation.isEmpty() && !part(e->translation)) return;
  }
}

}  // namespace

BodyHtml makeBodyHtml(const TurnGroup& turn) {
  BodyHtml body;
  const QString textColor = cssColor(Tokens::color(Tokens::Role::Text));
  const QString mutedColor = cssColor(Tokens::color(Tokens::Role::Muted));
  const QString pencilColor = cssColor(Tokens::color(Tokens::Role::Faint), kPencilOpacity);
  const QString translationColor = cssColor(Tokens::color(Tokens::Role::Translation));
  // Characters of the document so far: each block adds its text and one separator.
  int position = 0;
  bool firstBlock = true;
  auto block = [&](int lineHeightPct, int px, const QString& inner, int length) {
    body.html += QStringLiteral(
                     "<p style=\"margin-top:%1px;margin-bottom:0;white-space:pre-wrap;line-height:%2px;-qt-line-height-type:minimum;"
                     "font-size:%3px\">%4</p>")
                     .arg(firstBlock ? 0 : kBlockGapPx)
                     .arg(lineHeightPx(px, lineHeightPct))
                     .arg(px)
                     .arg(inner);
    firstBlock = false;
    position += length + 1;
  };
  for (size_t i = 0; i < turn.entries.size(); ++i) {
    const TranscriptEntry& e = *turn.entries[i];
    const bool canEdit = e.isFinal && !e.aiKind;
    if (!e.text.isEmpty() || canEdit) {
      QString inner =
          QStringLiteral("<span style=\"color:%1\">%2</span>").arg(e.isFinal ? textColor : mutedColor, escaped(e.text));
      int length = int(e.text.size());
      if (!e.isFinal && !e.text.isEmpty()) body.caretPos = position + length;
      if (canEdit) {
        // A narrow gap, then the pencil that opens the speaker editor for this line.
        inner += QStringLiteral(
                     "&nbsp;<a href=\"edit:%1\" style=\"text-decoration:none\">"
                     "<span style=\"color:%2;font-size:%3px\">✎</span></a>")
                     .arg(i)
                     .arg(pencilColor)
                     .arg(kPencilPx);
        length += 2;
      }
      block(kTextLineHeightPct, kTextPx, inner, length);
    }
    if (!e.translation.isEmpty()) {
      block(kTranslationLineHeightPct, kTranslationPx,
            QStringLiteral("<span style=\"color:%1\">%2</span>").arg(translationColor, escaped(e.translation)),
            int(e.translation.size()));
    }
  }
  return body;
}

QString bodyPlain(const TurnGroup& turn) {
  QString plain;
  plainParts(turn, [&](const QString& part) {
    if (!plain.isEmpty()) plain += QLatin1Char('\n');
    plain += part;
    return true;
  });
  return plain;
}

QString bodyPlainPrefix(const TurnGroup& turn, qsizetype units) {
  QString plain;
  plainParts(turn, [&](const QString& part) {
    if (!plain.isEmpty()) plain += QLatin1Char('\n');
    plain += QStringView(part).left(units - plain.size());
    return plain.size() < units;
  });
  return plain.left(units);
}

}  // namespace parlivo::feed
