// The rich text of a turn's body. Texts are escaped: a caption never becomes markup.
#include <QColor>

#include "feed/feed_turn.h"
#include "theme/tokens.h"

namespace parlivo::feed {
namespace {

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

}  // namespace

FeedTurn::Body makeBody(const FeedTurn& turn) {
  FeedTurn::Body body;
  const QString textColor = cssColor(Tokens::color(Tokens::Role::Text));
  const QString mutedColor = cssColor(Tokens::color(Tokens::Role::Muted));
  const QString pencilColor = cssColor(Tokens::color(Tokens::Role::Faint), 0.55);
  const QString translationColor = cssColor(Tokens::color(Tokens::Role::Translation));
  // Characters of the document so far: each block adds its text and one separator.
  int position = 0;
  bool firstBlock = true;
  auto block = [&](const QString& style, const QString& inner, int length) {
    body.html += QStringLiteral("<p style=\"margin-top:%1px;margin-bottom:0;white-space:pre-wrap;%2\">%3</p>")
                     .arg(firstBlock ? 0 : 3)
                     .arg(style, inner);
    firstBlock = false;
    position += length + 1;
  };
  for (size_t i = 0; i < turn.entries.size(); ++i) {
    const TranscriptEntry& e = *turn.entries[i];
    if (!body.plain.isEmpty()) body.plain += QLatin1Char('\n');
    body.plain += e.text;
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
                     "<span style=\"color:%2;font-size:13px\">✎</span></a>")
                     .arg(i)
                     .arg(pencilColor);
        length += 2;
      }
      block(QStringLiteral("line-height:155%;font-size:15px"), inner, length);
    }
    if (!e.translation.isEmpty()) {
      if (!body.plain.isEmpty()) body.plain += QLatin1Char('\n');
      body.plain += e.translation;
      block(QStringLiteral("line-height:140%;font-size:13px"),
            QStringLiteral("<span style=\"color:%1\">%2</span>").arg(translationColor, escaped(e.translation)),
            int(e.translation.size()));
    }
  }
  return body;
}

}  // namespace parlivo::feed
