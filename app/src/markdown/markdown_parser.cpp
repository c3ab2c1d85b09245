/*
 * Scans Markdown by hand along two separate paths. For drawing, _parse cuts the text into blocks
 * line by line, and _inline, _cellText, _numberedParts and _columnWeights then work on the text
 * and rows of those blocks. For plain text, markdownToPlain makes its own pass over the lines
 * without building blocks, and removes marks through _stripInline. Both paths share the small
 * matchers at the top, which return positions into the scanned view and copy nothing, so that
 * view's string must outlive them.
 */
#include "markdown/markdown_parser.h"

#include <algorithm>
#include <optional>

namespace parlivo {
namespace {

using Kind = MarkdownView::_Kind;
using Span = MarkdownView::Span;

// \s, \w and \d without Unicode properties.
bool isWs(QChar c) {
  // A no-break space does not count here, while the trim helpers below use isSpace() and do remove
  // it.
  const char16_t u = c.unicode();
  return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}
bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
bool isWord(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || u == '_';
}

QStringView trimStart(QStringView s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  return s.mid(i);
}
QStringView trimEnd(QStringView s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1].isSpace()) --n;
  return s.left(n);
}

// A start at or past the end gives -1, so callers can pass p + 1 or p + 2 without a bounds check.
qsizetype indexOf(QStringView s, QChar c, qsizetype from) { return from >= s.size() ? -1 : s.indexOf(c, from); }

// "^(---+|\*\*\*+)$" on a trimmed line.
bool isRule(QStringView t) {
  // The length test comes first because t[0] is read next. "----" is a rule, "--*" is not.
  if (t.size() < 3 || (t[0] != u'-' && t[0] != u'*')) return false;
  return std::all_of(t.begin(), t.end(), [&](QChar c) { return c == t[0]; });
}

// Length of the match of "^[-*+]\s+", 0 when none.
qsizetype bulletMarkLength(QStringView t) {
  // The required blank keeps "**bold**" and "-5" from being taken for bullets. All blanks after
  // the mark count, so "-   x" gives 4.
  if (t.size() < 2 || (t[0] != u'-' && t[0] != u'*' && t[0] != u'+') || !isWs(t[1])) return 0;
  qsizetype k = 1;
  while (k < t.size() && isWs(t[k])) ++k;
  return k;
}

// "^\d+[.)]\s+": the digits' length and the whole match's, or none.
std::optional<std::pair<qsizetype, qsizetype>> numberedMark(QStringView t) {
  qsizetype k = 0;
  while (k < t.size() && isDigit(t[k])) ++k;
  // For "12. x" the digits end at 2 and the match at 4. A bare "12." has no blank after the dot
  // and is not an item.
  if (k == 0 || k + 1 >= t.size() || (t[k] != u'.' && t[k] != u')') || !isWs(t[k + 1])) return std::nullopt;
  qsizetype end = k + 1;
  while (end < t.size() && isWs(t[end])) ++end;
  return std::pair{k, end};
}

const QString kFence = QStringLiteral("```");

// --- inline tokens ---------------------------------------------------------------------------

struct Match {
  qsizetype end = 0;    // just after the match
  qsizetype inner = 0;  // the first group's start
  // The kept text is the half-open range from inner to innerEnd; all three are positions in the
  // whole view, not relative to the match.
  qsizetype innerEnd = 0;
};

// "\*\*[^*]+\*\*" (or with `mark` for "*"): the first `mark` after the opening ends the inside.
std::optional<Match> doubled(QStringView s, qsizetype p, QChar mark) {
  if (p + 1 >= s.size() || s[p] != mark || s[p + 1] != mark) return std::nullopt;
  const qsizetype q = indexOf(s, mark, p + 2);
  // The first comparison rejects both a missing closing mark (-1) and an empty inside. "**ab**" at
  // 0 finds q = 4 and returns end 6 and inside 2 to 4; "**a*b**" fails because the star at 3 is
  // not doubled.
  if (q <= p + 2 || q + 1 >= s.size() || s[q + 1] != mark) return std::nullopt;
  return Match{q + 2, p + 2, q};
}

// "\*[^*\n]+\*" (or with "_").
std::optional<Match> single(QStringView s, qsizetype p, QChar mark) {
  if (s[p] != mark) return std::nullopt;
  qsizetype q = p + 1;
  while (q < s.size() && s[q] != mark && s[q] != u'\n') ++q;
  // Rejects an empty inside, and a scan that stopped at a line break or ran off the end.
  if (q == p + 1 || q >= s.size() || s[q] != mark) return std::nullopt;
  return Match{q + 1, p + 1, q};
}

// "(?<!\w)_[^_\n]+_(?!\w)".
std::optional<Match> wordItalic(QStringView s, qsizetype p) {
  // The word tests on both sides keep names such as snake_case_name whole in the drawn text.
  if (p > 0 && isWord(s[p - 1])) return std::nullopt;
  auto m = single(s, p, u'_');
  if (m && m->end < s.size() && isWord(s[m->end])) return std::nullopt;
  return m;
}

// "`[^`]+`".
std::optional<Match> code(QStringView s, qsizetype p) {
  if (s[p] != u'`') return std::nullopt;
  const qsizetype q = indexOf(s, u'`', p + 1);
  // Covers a missing closing backtick as well as an empty pair. Unlike the single marks, code may
  // span a line break.
  if (q <= p + 1) return std::nullopt;
  return Match{q + 1, p + 1, q};
}

// "\[[^\]]+\]\(" then the address: "[^)\s]+\)" when `strictAddress`, else "[^)]*\)". The group is
// the text in brackets; `emptyText` allows "[^\]]*".
std::optional<Match> link(QStringView s, qsizetype p, bool strictAddress, bool emptyText) {
  if (s[p] != u'[') return std::nullopt;
  const qsizetype q = indexOf(s, u']', p + 1);
  if (q < 0 || (!emptyText && q == p + 1) || q + 1 >= s.size() || s[q + 1] != u'(') return std::nullopt;
  qsizetype r = q + 2;
  // The strict form refuses an address with a blank in it, so [a](b "t") stays as written in the
  // view, while the loose form used for plain text reduces it to "a". For "[a](b)" both return end
  // 6 and the text at 1 to 2.
  if (strictAddress) {
    while (r < s.size() && s[r] != u')' && !isWs(s[r])) ++r;
    if (r == q + 2 || r >= s.size() || s[r] != u')') return std::nullopt;
  } else {
    r = indexOf(s, u')', q + 2);
    if (r < 0) return std::nullopt;
  }
  return Match{r + 1, p + 1, q};
}

// The view's token at p: the alternatives in their order.
std::optional<std::pair<Span::Style, Match>> tokenAt(QStringView s, qsizetype p) {
  // The doubled and single forms cannot both match at one position, since single() refuses an
  // empty inside. The word test applies to single underscores, not to doubled ones.
  switch (s[p].unicode()) {
    case '*':
      if (auto m = doubled(s, p, u'*')) return std::pair{Span::Style::bold, *m};
      if (auto m = single(s, p, u'*')) return std::pair{Span::Style::italic, *m};
      return std::nullopt;
    case '_':
      if (auto m = doubled(s, p, u'_')) return std::pair{Span::Style::bold, *m};
      if (auto m = wordItalic(s, p)) return std::pair{Span::Style::italic, *m};
      return std::nullopt;
    case '`':
      if (auto m = code(s, p)) return std::pair{Span::Style::code, *m};
      return std::nullopt;
    case '[':
      if (auto m = link(s, p, true, false)) return std::pair{Span::Style::link, *m};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Every match of `matchAt` left to right, replaced by its group.
template <typename F>
QString replaceByGroup(QStringView s, QChar first, F matchAt) {
  // matchAt is called only where s[p] equals `first`, which lets the matchers read s[p] unchecked.
  // Scanning resumes after each match, so kept text is not searched again within the same pass;
  // nested marks need another pass.
  QString out;
  qsizetype copied = 0;
  qsizetype p = s.indexOf(first);
  while (p >= 0 && p < s.size()) {
    if (auto m = matchAt(s, p)) {
      if (out.isNull()) out.reserve(s.size());
      out.append(s.mid(copied, p - copied));
      out.append(s.mid(m->inner, m->innerEnd - m->inner));
      copied = m->end;
      p = indexOf(s, first, m->end);
    } else {
      p = indexOf(s, first, p + 1);
    }
  }
  // A match ends past 0, so copied is still 0 only when nothing matched.
  if (copied == 0) return s.toString();
  out.append(s.mid(copied));
  return out;
}

// "<br\s*/?>" at p; its end, or -1.
qsizetype brTagEnd(QStringView s, qsizetype p, bool caseless) {
  auto is = [&](qsizetype i, char16_t c) {
    if (i >= s.size()) return false;
    const char16_t u = s[i].unicode();
    return u == c || (caseless && u == c - 'a' + 'A');
  };
  if (s[p] != u'<' || !is(p + 1, 'b') || !is(p + 2, 'r')) return -1;
  qsizetype k = p + 3;
  while (k < s.size() && isWs(s[k])) ++k;
  // Blanks are accepted before the slash but not after it: "<br />" returns 6 from p = 0, "<br /
  // >" returns -1.
  if (k < s.size() && s[k] == u'/') ++k;
  return k < s.size() && s[k] == u'>' ? k + 1 : -1;
}

QString replaceBr(QStringView s, bool caseless, QStringView with) {
  QString out;
  qsizetype copied = 0;
  for (qsizetype p = s.indexOf(u'<'); p >= 0; p = indexOf(s, u'<', p + 1)) {
    const qsizetype end = brTagEnd(s, p, caseless);
    if (end < 0) continue;
    out.append(s.mid(copied, p - copied));
    out.append(with);
    copied = end;
    // The loop searches from p + 1, so this resumes exactly at `end`.
    p = end - 1;
  }
  if (copied == 0) return s.toString();
  out.append(s.mid(copied));
  return out;
}

// "^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?$" on a trimmed line.
bool isPlainSeparator(QStringView t) {
  // Looser about pipes than _isSeparator but stricter about dashes, needing two per cell. No pipe
  // is required, so a "---" rule matches too.
  qsizetype k = 0;
  const qsizetype n = t.size();
  auto cell = [&](qsizetype from) -> qsizetype {  // "\s*:?-{2,}:?\s*" from `from`, -1 when none
    qsizetype i = from;
    while (i < n && isWs(t[i])) ++i;
    if (i < n && t[i] == u':') ++i;
    const qsizetype dashes = i;
    while (i < n && t[i] == u'-') ++i;
    if (i - dashes < 2) return -1;
    if (i < n && t[i] == u':') ++i;
    while (i < n && isWs(t[i])) ++i;
    return i;
  };
  if (k < n && t[k] == u'|') ++k;
  k = cell(k);
  if (k < 0) return false;
  while (k < n && t[k] == u'|') {
    const qsizetype next = cell(k + 1);
    // A closing pipe has no cell after it, so the loop stops there and leaves k on that pipe for
    // the test below. In "|--|--|" k goes 1, 3, 6, and the last pipe brings it to 7, the full
    // length.
    if (next < 0) break;
    k = next;
  }
  if (k < n && t[k] == u'|') ++k;
  return k == n;
}

// The heading, quote and bullet marks that plain text drops from the start of a line.
QStringView dropLineMarks(QStringView line) {
  // "^\s{0,3}#{1,6}\s*"
  qsizetype k = 0;
  while (k < line.size() && k < 3 && isWs(line[k])) ++k;
  // The three steps each work on what the one before left: "## > - x" becomes "> - x", then "- x",
  // then "x". No blank is needed after the hashes, and a seventh hash stays in the text.
  if (k < line.size() && line[k] == u'#') {
    qsizetype h = k;
    while (h < line.size() && h - k < 6 && line[h] == u'#') ++h;
    while (h < line.size() && isWs(line[h])) ++h;
    line = line.mid(h);
  }
  // "^\s*>\s?"
  k = 0;
  while (k < line.size() && isWs(line[k])) ++k;
  if (k < line.size() && line[k] == u'>') {
    ++k;
    if (k < line.size() && isWs(line[k])) ++k;
    line = line.mid(k);
  }
  // "^\s*[-*+]\s+"
  k = 0;
  while (k < line.size() && isWs(line[k])) ++k;
  // The indent goes only together with a bullet mark; other lines keep theirs, and numbered lines
  // keep their number.
  if (const qsizetype mark = bulletMarkLength(line.mid(k)); mark > 0) line = line.mid(k + mark);
  return line;
}

}  // namespace

QList<MarkdownView::_Block> MarkdownView::_parse(QStringView text) {
  QString normalized = text.toString();
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The lines are views into `normalized`, which must stay unchanged from here on; blocks copy
  // what they keep.
  const QList<QStringView> lines = QStringView(normalized).split(u'\n');
  const qsizetype n = lines.size();
  QList<_Block> blocks;
  qsizetype i = 0;
  // Each branch must move i forward by at least one line, or this loop would not end.
  while (i < n) {
    const QStringView t = lines[i].trimmed();
    if (t.startsWith(kFence)) {
      QString body;
      qsizetype j = i + 1;
      // Any line starting with the fence closes the block, whatever follows it. Without one, the
      // code runs to the end of the text and i ends up past n.
      for (; j < n && !trimStart(lines[j]).startsWith(kFence); ++j) {
        body.append(lines[j]);
        body.append(u'\n');
      }
      // Trims the end alone: the added line break and trailing blank lines go, while the first
      // line's indent survives.
      blocks.append({Kind::code, trimEnd(body).toString(), {}});
      i = j + 1;
      continue;
    }
    if (t.isEmpty()) {
      ++i;
      continue;
    }
    if (t.startsWith(u'|')) {
      QList<QStringList> rows;
      for (; i < n; ++i) {
        const QStringView row = lines[i].trimmed();
        if (!row.startsWith(u'|')) break;
        rows.append(_splitRow(row));
      }
      // Only the second row can be the separator; dashes in a later row stay as data.
      if (rows.size() >= 2 && _isSeparator(rows[1])) rows.removeAt(1);
      blocks.append({Kind::table, QString(), std::move(rows)});
      continue;
    }
    ++i;
    if (isRule(t)) {
      blocks.append({Kind::hr, QString(), {}});
    } else if (t.startsWith(u"### ")) {
      blocks.append({Kind::h3, t.mid(4).toString(), {}});
    } else if (t.startsWith(u"## ")) {
      blocks.append({Kind::h2, t.mid(3).toString(), {}});
    } else if (t.startsWith(u"# ")) {
      blocks.append({Kind::h1, t.mid(2).toString(), {}});
    } else if (t.startsWith(u"> ")) {
      blocks.append({Kind::quote, t.mid(2).toString(), {}});
    } else if (const qsizetype mark = bulletMarkLength(t); mark > 0) {
      blocks.append({Kind::bullet, t.mid(mark).toString(), {}});
    } else if (numberedMark(t)) {
      // The number stays in the text; _numberedParts separates it when the label is needed.
      blocks.append({Kind::numbered, t.toString(), {}});
    } else {
      QString para = t.toString();
      for (; i < n; ++i) {
        // The paragraph's following lines are tested without their indent. "a", "b", "- c" gives
        // the paragraph "a b" and leaves i on the bullet for the outer loop.
        const QStringView u = trimStart(lines[i]);
        if (u.isEmpty() || u.startsWith(u'#') || u.startsWith(u"> ") || u.startsWith(kFence) || u.startsWith(u'|') ||
            bulletMarkLength(u) > 0 || numberedMark(u))
          break;
        para.append(u' ');
        para.append(trimEnd(u));
      }
      blocks.append({Kind::para, std::move(para), {}});
    }
  }
  return blocks;
}

QStringList MarkdownView::_splitRow(QStringView line) {
  QStringView s = line.trimmed();
  if (s.startsWith(u'|')) s = s.mid(1);
  // Tested after the opening pipe is gone, so one pipe is not removed twice. Empty inner cells
  // stay, keeping columns in place: "| a || b |" gives "a", "" and "b".
  if (s.endsWith(u'|')) s.chop(1);
  QStringList cells;
  for (QStringView cell : s.split(u'|')) cells.append(cell.trimmed().toString());
  return cells;
}

bool MarkdownView::_isSeparator(const QStringList& cells) {
  // all_of is true for an empty list, which must not pass as a separator.
  if (cells.isEmpty()) return false;
  return std::all_of(cells.begin(), cells.end(), [](const QString& c) {
    qsizetype k = 0;
    if (k < c.size() && c[k] == u':') ++k;
    const qsizetype dashes = k;
    while (k < c.size() && c[k] == u'-') ++k;
    // One dash is enough here, so ":-:" passes, while an empty cell or "::" makes the row ordinary
    // data.
    if (k == dashes) return false;
    if (k < c.size() && c[k] == u':') ++k;
    return k == c.size();
  });
}

QString MarkdownView::_cellText(QStringView cell) { return replaceBr(cell, true, u"\n"); }

QList<MarkdownView::Span> MarkdownView::_inline(QStringView text) {
  QList<Span> spans;
  qsizetype plainFrom = 0;
  qsizetype p = 0;
  while (p < text.size()) {
    const auto token = tokenAt(text, p);
    if (!token) {
      ++p;
      continue;
    }
    const auto& [style, m] = *token;
    // Text from plainFrom to p has matched nothing yet and goes out ahead of the token. "a *b* c"
    // gives plain "a ", italic "b" and plain " c"; empty text gives no spans.
    if (p > plainFrom) spans.append({Span::Style::plain, text.mid(plainFrom, p - plainFrom).toString()});
    spans.append({style, text.mid(m.inner, m.innerEnd - m.inner).toString()});
    p = plainFrom = m.end;
  }
  if (plainFrom < text.size()) spans.append({Span::Style::plain, text.mid(plainFrom).toString()});
  return spans;
}

MarkdownView::Numbered MarkdownView::_numberedParts(QStringView text) {
  // "^(\d+)[.)]\s+(.*)$": the rest runs to the end or to the first line break.
  if (const auto mark = numberedMark(text)) {
    QStringView rest = text.mid(mark->second);
    const qsizetype nl = rest.indexOf(u'\n');
    // A line break is accepted only as the last character and is then cut off; one further in
    // sends the whole text to the fallback below. "7) x" gives label "7." and rest "x".
    if (nl < 0 || nl == rest.size() - 1) {
      if (nl >= 0) rest.chop(1);
      return {text.left(mark->first).toString() + u'.', rest.toString()};
    }
  }
  return {QStringLiteral("."), text.toString()};
}

QList<double> MarkdownView::_columnWeights(const QList<QStringList>& rows) {
  qsizetype columns = 0;
  for (const QStringList& row : rows) columns = std::max(columns, row.size());
  // Starting at 1 keeps each weight above zero. A column holding "ab" and an empty cell comes to 1
  // + 2 + 1 = 4, and a very long cell adds no more than 80. Lengths are of the raw cell text,
  // marks included.
  QList<double> weights(columns, 1.0);
  for (const QStringList& row : rows)
    for (qsizetype c = 0; c < std::min(columns, row.size()); ++c)
      weights[c] += double(std::clamp<qsizetype>(row[c].size(), 1, 80));
  return weights;
}

QString _stripInline(QStringView text) {
  // Images go before links, or the link pass would take the brackets and leave the "!" behind. An
  // image with no text disappears altogether.
  QString s = replaceByGroup(text, u'!', [](QStringView v, qsizetype p) -> std::optional<Match> {
    if (p + 1 >= v.size() || v[p + 1] != u'[') return std::nullopt;
    auto m = link(v, p + 1, false, true);
    if (m) m->inner = p + 2;
    return m;
  });
  s = replaceByGroup(s, u'[', [](QStringView v, qsizetype p) { return link(v, p, false, false); });
  // Doubled marks go before single ones: the single pass would turn "**a**" into "*a*" and leave
  // stars behind. Each pass reads the last one's result, so "**_a_**" ends as "a".
  s = replaceByGroup(s, u'*', [](QStringView v, qsizetype p) { return doubled(v, p, u'*'); });
  s = replaceByGroup(s, u'_', [](QStringView v, qsizetype p) { return doubled(v, p, u'_'); });
  s = replaceByGroup(s, u'*', [](QStringView v, qsizetype p) { return single(v, p, u'*'); });
  s = replaceByGroup(s, u'_', [](QStringView v, qsizetype p) { return single(v, p, u'_'); });
  s.remove(u'`');
  // Leading blanks stay. This also drops the "\r" of a CRLF line, since the plain text path does
  // not normalise line ends.
  s.truncate(trimEnd(s).size());
  return s;
}

QString markdownToPlain(QStringView text) {
  // Fence lines: the marker, the rest of its line and the line break.
  QString body;
  body.reserve(text.size());
  qsizetype copied = 0;
  // Code between fences is kept, as only the fence lines are skipped: "```cpp", "x", "```" leaves
  // "x" and its line break. Without a line break after the marker, copied moves to the end and the
  // search stops.
  for (qsizetype p = text.indexOf(kFence); p >= 0; p = text.indexOf(kFence, p)) {
    body.append(text.mid(copied, p - copied));
    const qsizetype nl = indexOf(text, u'\n', p);
    p = copied = nl < 0 ? text.size() : nl + 1;
  }
  body.append(text.mid(copied));

  QString out;
  out.reserve(body.size());
  bool first = true;
  auto emitLine = [&](QStringView line) {
    // The break goes before each line but the first, so skipped lines leave no gap.
    if (!first) out.append(u'\n');
    first = false;
    out.append(line);
  };
  for (QStringView line : QStringView(body).split(u'\n')) {
    const QStringView t = line.trimmed();
    if (isPlainSeparator(t)) continue;
    // A lone "|" would count as both the opening and the closing pipe, hence the length test.
    if (t.size() >= 2 && t.startsWith(u'|') && t.endsWith(u'|')) {
      QStringList cells;
      for (QStringView cell : t.mid(1, t.size() - 2).split(u'|')) {
        // "| a<br>b | c |" comes out as "a / b  c". Cells left empty are skipped, and a row with
        // none left adds no line.
        QString plain = _stripInline(replaceBr(cell.trimmed(), false, u" / "));
        if (!plain.isEmpty()) cells.append(std::move(plain));
      }
      if (!cells.isEmpty()) emitLine(cells.join(QStringLiteral("  ")));
      continue;
    }
    // Line marks must go first: in "* a *b*" the bullet's star would otherwise pair with the one
    // before "b".
    emitLine(_stripInline(dropLineMarks(line)));
  }

  // "\n{3,}" becomes two line breaks.
  QString squeezed;
  squeezed.reserve(out.size());
  for (qsizetype i = 0; i < out.size();) {
    if (out[i] != u'\n') {
      squeezed.append(out[i++]);
      continue;
    }
    qsizetype j = i;
    while (j < out.size() && out[j] == u'\n') ++j;
    // Runs of one or two breaks are copied as they are; four become two, leaving a single blank
    // line.
    squeezed.append(j - i >= 3 ? QStringView(u"\n\n") : QStringView(out).mid(i, j - i));
    i = j;
  }
  return squeezed.trimmed();
}

}  // namespace parlivo
