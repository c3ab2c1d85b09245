// The Markdown subset that AI answers are drawn in: fenced code, tables, rules, three heading
// levels, quotes, bullet and numbered items and paragraphs, and inside text bold, italic,
// inline code and link text (not nested). Pure functions; nothing is kept between calls.
//
// The patterns are scanned by hand with the meaning they have as regular expressions under
// PCRE2 without Unicode properties: \w, \d and \s are ASCII classes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace parlivo {

class MarkdownView {
 public:
  enum class _Kind { para, h1, h2, h3, bullet, numbered, code, quote, hr, table };

  struct _Block {
    _Kind kind = _Kind::para;
    QString text;             // empty for hr and table
    QList<QStringList> rows;  // table only
    bool operator==(const _Block&) const = default;
  };

  struct Span {
    enum class Style { plain, bold, code, link, italic };
    Style style = Style::plain;
    QString text;  // without its marks
    bool operator==(const Span&) const = default;
  };

  static QList<_Block> _parse(QStringView text);
  static QStringList _splitRow(QStringView line);
  static bool _isSeparator(const QStringList& cells);
  // Every <br>, <br/> or <br /> (any case) becomes a line break.
  static QString _cellText(QStringView cell);
  // The spans of one paragraph, left to right.
  static QList<Span> _inline(QStringView text);

  // A numbered item's label (its number and ".") and the rest; the whole text with label "."
  // when it has no number.
  struct Numbered {
    QString label;
    QString rest;
  };
  static Numbered _numberedParts(QStringView text);

  // Column weights of a table: 1 plus every cell's length clamped to 1..80.
  static QList<double> _columnWeights(const QList<QStringList>& rows);
};

QString markdownToPlain(QStringView text);
QString _stripInline(QStringView text);

}  // namespace parlivo
