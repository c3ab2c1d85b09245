// What MarkdownView.qml draws: the parsed blocks with their inline spans as rich text, in the
// colours of the current theme. QML asks the singleton `MarkdownBlocks` again when its text,
// size or the theme changes.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QQuickTextDocument>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "markdown/markdown_parser.h"

namespace parlivo {

struct InlineLook {
  qreal codePixelSize = 12;  // one point below the base size
  QColor codeBackground;
  QColor link;
  QString codeFamily;
};

// Rich text of the spans: escaped, bold, italic, code and link text as the view draws them.
QString spansToHtml(const QList<MarkdownView::Span>& spans, const InlineLook& look);

class MarkdownBlocks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString codeFamily READ codeFamily CONSTANT)
  Q_PROPERTY(QVariantMap emptyBlock READ emptyBlock CONSTANT)

 public:
  using QObject::QObject;

  // "Menlo" where it is installed, else the system's fixed-width family.
  static QString codeFamily();
  // A block with every key and nothing in it (what a view holds before it gets its block).
  static QVariantMap emptyBlock();

  // One map per block: "kind" (para, h1 ... table), "html" (text kinds and the numbered item's
  // rest), "label" (numbered), "code" (code: the plain text; its "html" keeps every blank), "rows" (table: lists of
  // cell html, every row padded to the column count) and "weights" (table: column shares summing to 1). `baseSize` 0
  // means 13.
  Q_INVOKABLE QVariantList blocks(const QString& text, qreal baseSize) const;

  // Where the first line of a laid-out text sits its baseline (what a list mark lines up with:
  // a line of CJK text stands lower than one of Latin letters). `contentHeight` is only there
  // so that a binding asks again after each layout.
  Q_INVOKABLE qreal firstBaseline(QQuickTextDocument* document, qreal contentHeight = 0) const;
};

}  // namespace parlivo
