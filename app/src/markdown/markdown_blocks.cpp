/*
 * Turns Markdown text into a list of maps that QML can read, with the inline styling already
 * written as HTML. Text goes through MarkdownView::_parse for the block structure, then block and
 * cell text goes through _inline and spansToHtml, where escaping happens. Sizes and theme colours
 * are gathered once per call and written into the HTML, so a finished list does not follow a later
 * theme change. A separate method measures a laid-out document. The only state kept between calls
 * is the cached code font family.
 */
#include "markdown/markdown_blocks.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVariantMap>

#include "theme/tokens.h"

namespace parlivo {
namespace {

using Kind = MarkdownView::_Kind;
using Style = MarkdownView::Span::Style;

QString kindName(Kind kind) {
  switch (kind) {
    case Kind::para:
      return QStringLiteral("para");
    case Kind::h1:
      return QStringLiteral("h1");
    case Kind::h2:
      return QStringLiteral("h2");
    case Kind::h3:
      return QStringLiteral("h3");
    case Kind::bullet:
      return QStringLiteral("bullet");
    case Kind::numbered:
      return QStringLiteral("numbered");
    case Kind::code:
      return QStringLiteral("code");
    case Kind::quote:
      return QStringLiteral("quote");
    case Kind::hr:
      return QStringLiteral("hr");
    case Kind::table:
      return QStringLiteral("table");
  }
  // Reached only by a value outside the enum; with no default above, the compiler can warn when a
  // new kind is left out.
  return QStringLiteral("para");
}

// CSS colour with its alpha (rich text takes rgba with a percentage).
QString css(const QColor& c) {
  // The last "%" is literal: red 10, green 20, blue 30 with alpha 128 gives
  // "rgba(10,20,30,50.2%)".
  return QStringLiteral("rgba(%1,%2,%3,%4%)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alphaF() * 100, 0, 'f', 1);
}

// Span text must pass through here before it joins the HTML, or a "<" in an answer would be read
// as markup. Line breaks become <br>, which is how the breaks made by _cellText show up in a table
// cell.
void appendEscaped(QString& out, QStringView text) {
  for (QChar c : text) {
    switch (c.unicode()) {
      case '<':
        out.append(u"&lt;");
        break;
      case '>':
        out.append(u"&gt;");
        break;
      case '&':
        out.append(u"&amp;");
        break;
      case '"':
        out.append(u"&quot;");
        break;
      case '\n':
        out.append(u"<br>");
        break;
      default:
        out.append(c);
    }
  }
}

}  // namespace

QString spansToHtml(const QList<MarkdownView::Span>& spans, const InlineLook& look) {
  QString out;
  for (const MarkdownView::Span& span : spans) {
    switch (span.style) {
      case Style::plain:
        appendEscaped(out, span.text);
        break;
      case Style::bold:
        out.append(u"<span style=\"font-weight:700\">");
        appendEscaped(out, span.text);
        out.append(u"</span>");
        break;
      case Style::italic:
        out.append(u"<i>");
        appendEscaped(out, span.text);
        out.append(u"</i>");
        break;
      case Style::code:
        // The factor 0.75 turns pixels into points at 96 dpi: 12 px becomes 9pt.
        out.append(QStringLiteral("<span style=\"font-family:'%1'; font-size:%2pt; background-color:%3\">")
                       .arg(look.codeFamily)
                       .arg(look.codePixelSize * 0.75)
                       .arg(css(look.codeBackground)));
        appendEscaped(out, span.text);
        out.append(u"</span>");
        break;
      // A span carries no address, so a link is coloured text without an anchor.
      case Style::link:
        out.append(QStringLiteral("<span style=\"color:%1\">").arg(css(look.link)));
        appendEscaped(out, span.text);
        out.append(u"</span>");
        break;
    }
  }
  return out;
}

QString MarkdownBlocks::codeFamily() {
  // Looked up on the first call and then kept; the font database needs the GUI application to
  // exist by then.
  static const QString family = [] {
    const QString menlo = QStringLiteral("Menlo");
    if (QFontDatabase::hasFamily(menlo)) return menlo;
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  }();
  return family;
}

qreal MarkdownBlocks::firstBaseline(QQuickTextDocument* document, qreal) const {
  QTextDocument* doc = document ? document->textDocument() : nullptr;
  if (!doc) return 0;
  doc->documentLayout();  // lays the document out when it is not yet
  for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
    QTextLayout* layout = block.layout();
    // Blocks without a laid-out line have no baseline, so the search moves on to the next one.
    if (!layout || layout->lineCount() == 0) continue;
    const QTextLine line = layout->lineAt(0);
    return layout->position().y() + line.y() + line.ascent();
  }
  return 0;
}

QVariantMap MarkdownBlocks::emptyBlock() {
  // Maps from blocks() hold just the keys of their own kind, while this one has them all, so
  // bindings find a value for each.
  return {{QStringLiteral("kind"), QStringLiteral("para")},
          {QStringLiteral("html"), QString()},
          {QStringLiteral("label"), QString()},
          {QStringLiteral("code"), QString()},
          {QStringLiteral("rows"), QVariantList()},
          {QStringLiteral("weights"), QVariantList()}};
}

QVariantList MarkdownBlocks::blocks(const QString& text, qreal baseSize) const {
  // Zero and negative sizes both fall back to 13, which makes inline code 12 px.
  const qreal base = baseSize > 0 ? baseSize : 13;
  const InlineLook look{base - 1, Tokens::color(Tokens::Role::CodeBackground), Tokens::color(Tokens::Role::Accent),
                        codeFamily()};
  QVariantList out;
  for (const MarkdownView::_Block& block : MarkdownView::_parse(text)) {
    QVariantMap item{{QStringLiteral("kind"), kindName(block.kind)}};
    switch (block.kind) {
      case Kind::code: {
        item.insert(QStringLiteral("code"), block.text);
        QString html = QStringLiteral("<div style=\"white-space:pre-wrap\">");
        appendEscaped(html, block.text);
        html.append(u"</div>");
        item.insert(QStringLiteral("html"), html);
        break;
      }
      case Kind::hr:
        break;
      case Kind::numbered: {
        // _parse leaves the number in the text of a numbered item, so it is split off here, before
        // the inline scan.
        const auto parts = MarkdownView::_numberedParts(block.text);
        item.insert(QStringLiteral("label"), parts.label);
        item.insert(QStringLiteral("html"), spansToHtml(MarkdownView::_inline(parts.rest), look));
        break;
      }
      case Kind::table: {
        const QList<double> weights = MarkdownView::_columnWeights(block.rows);
        double total = 0;
        for (double w : weights) total += w;
        QVariantList shares;
        // Cells "ab" and "abcd" in a single row weigh 3 and 5, so the shares are 0.375 and 0.625.
        // The zero test guards the division.
        for (double w : weights) shares << (total > 0 ? w / total : 0.0);
        QVariantList rows;
        for (const QStringList& row : block.rows) {
          QVariantList cells;
          // Runs to the widest row's column count, so short rows get empty strings. _cellText
          // comes before _inline, so <br> tags are already line breaks when the spans are cut.
          for (qsizetype c = 0; c < weights.size(); ++c)
            cells << (c < row.size() ? spansToHtml(MarkdownView::_inline(MarkdownView::_cellText(row[c])), look)
                                     : QString());
          rows << QVariant(cells);
        }
        item.insert(QStringLiteral("rows"), rows);
        item.insert(QStringLiteral("weights"), shares);
        break;
      }
      // Paragraphs, headings, bullets and quotes: their line marks are already gone, leaving
      // inline marks to resolve.
      default:
        item.insert(QStringLiteral("html"), spansToHtml(MarkdownView::_inline(block.text), look));
    }
    out << item;
  }
  return out;
}

}  // namespace parlivo
