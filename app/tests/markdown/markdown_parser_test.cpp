// The Markdown subset: the block rules in their order, the inline spans, tables and the plain
// text. The hand-written scanners are also compared with the same patterns as regular
// expressions (PCRE2, ASCII classes) over many generated texts.
#include "markdown/markdown_parser.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>

namespace parlivo {
namespace {

using Kind = MarkdownView::_Kind;
using Style = MarkdownView::Span::Style;

// "kind:text" per block, tables as "table:[a|b][c|d]", joined by " ¶ ".
std::string describe(const QList<MarkdownView::_Block>& blocks) {
  // Indexed by the enumerator's value, so the names must stay in the order of `_Kind`; a kind
  // added in the middle would shift every later name.
  static const char* names[] = {"para", "h1", "h2", "h3", "bullet", "numbered", "code", "quote", "hr", "table"};
  QStringList out;
  for (const auto& b : blocks) {
    QString s = QString::fromLatin1(names[int(b.kind)]);
    if (b.kind == Kind::table) {
      s += u':';
      // Rows are printed with the cells they have, so rows of unequal length stay visible in the
      // expected text.
      for (const QStringList& row : b.rows) s += u'[' + row.join(u'|') + u']';
    } else if (b.kind != Kind::hr) {
      s += u':' + b.text;
    }
    out << s;
  }
  return out.join(QStringLiteral(" ¶ ")).toStdString();
}

std::string describe(const QList<MarkdownView::Span>& spans) {
  // Follows the order of `Style`. The first entry is a placeholder, since plain spans are printed
  // as their bare text.
  static const char* names[] = {"", "B", "C", "L", "I"};
  QStringList out;
  for (const auto& s : spans)
    out << (s.style == Style::plain ? s.text : QString::fromLatin1(names[int(s.style)]) + u'(' + s.text + u')');
  // Letters, brackets and the plus sign must match what `regexInline` writes, because the
  // comparison test at the end sets the two strings side by side.
  return out.join(u'+').toStdString();
}

struct BlockCase {
  const char* name;
  const char* text;
  const char* blocks;
};

TEST(MarkdownParse, BlockRulesInTheirOrder) {
  // The order of the rules shows where a line could be read in two ways. Hyphens directly under
  // text join the paragraph, but after a blank line they are a rule. In the long case, `#x` ends
  // the paragraph before it as a heading would, yet is no heading for want of a blank, so it opens
  // a new paragraph that takes in the next line: `#x p`.
  const BlockCase cases[] = {
      {"fence without end keeps indentation", "```python\nx = 1\n    y = 2\n", "code:x = 1\n    y = 2"},
      {"fence with end, text after", "```\ncode\n```\nafter", "code:code ¶ para:after"},
      {"closing fence may be indented", "```\na\n   ``` trailing\nb", "code:a ¶ para:b"},
      {"separator row dropped", "| a | b |\n|:--|--:|\n| 1 | 2 |", "table:[a|b][1|2]"},
      {"row that is not a separator stays", "| a | b |\n| -- | x |\n| 1 | 2 |", "table:[a|b][--|x][1|2]"},
      {"rows of 2 and 3 cells", "|a|b|\n|c|d|e|", "table:[a|b][c|d|e]"},
      {"table ends at a line without pipe", "|a|\ntext", "table:[a] ¶ para:text"},
      {"hash and a word is a paragraph", "#标题", "para:#标题"},
      {"hash and a space is h1", "# 标题", "h1:标题"},
      {"four hashes stay a paragraph", "#### 四级", "para:#### 四级"},
      {"h2 and h3", "## 二\n### 三", "h2:二 ¶ h3:三"},
      {"hyphens under text join the paragraph", "正文\n---", "para:正文 ---"},
      {"hyphens after a blank line are a rule", "正文\n\n---", "para:正文 ¶ hr"},
      {"asterisk rule", "***", "hr"},
      {"two hyphens are text", "--", "para:--"},
      {"quote lines are blocks of their own", "> 一\n> 二", "quote:一 ¶ quote:二"},
      {"quote needs the blank", ">x", "para:>x"},
      {"bullets", "- a\n*  b\n+\tc", "bullet:a ¶ bullet:b ¶ bullet:c"},
      {"numbered keeps its number", "1. 一\n2) 二", "numbered:1. 一 ¶ numbered:2) 二"},
      {"paragraph joins trimmed lines", "  一 \n   二  \n三", "para:一 二 三"},
      {"paragraph stops at item, quote, table, heading, fence", "p\n- b\np\n> q\np\n|t|\np\n#x\np\n```\nc",
       "para:p ¶ bullet:b ¶ para:p ¶ quote:q ¶ para:p ¶ table:[t] ¶ para:p ¶ para:#x p ¶ code:c"},
      {"CRLF", "一\r\n\r\n二\r\n", "para:一 ¶ para:二"},
      {"br is shown as typed outside tables", "a<br>b", "para:a<br>b"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(MarkdownView::_parse(QString::fromUtf8(c.text))), c.blocks) << c.name;
}

TEST(MarkdownParse, RowsSeparatorsCellsAndWeights) {
  // The line is trimmed, one pipe is taken off each end, and the cells are trimmed. An empty cell
  // between pipes is kept, and a lone pipe gives one empty cell rather than none.
  EXPECT_EQ(MarkdownView::_splitRow(u"  | a | b |  "), (QStringList{"a", "b"}));
  EXPECT_EQ(MarkdownView::_splitRow(u"|a||"), (QStringList{"a", ""}));
  EXPECT_EQ(MarkdownView::_splitRow(u"|"), QStringList{""});

  // One hyphen with an optional colon on either side is enough here, but every cell must fit and
  // there must be at least one cell. The plain-text conversion is stricter and wants two hyphens.
  EXPECT_TRUE(MarkdownView::_isSeparator({"-", ":-", "-:", ":---:"}));
  EXPECT_FALSE(MarkdownView::_isSeparator({}));
  EXPECT_FALSE(MarkdownView::_isSeparator({"--", ":"}));
  EXPECT_FALSE(MarkdownView::_isSeparator({"::-"}));

  // Case does not matter and blanks may stand before the slash, but not after it, so the last tag
  // stays as typed.
  EXPECT_EQ(MarkdownView::_cellText(u"一<BR/>二<br >三<Br />四<br/ >"), QStringLiteral("一\n二\n三\n四<br/ >"));

  const QList<double> weights = MarkdownView::_columnWeights({{"ab", "c"}, {"", QString(100, u'x'), "z"}});
  // Each column starts at 1 and adds its cell lengths, an empty cell counting 1 and a long one at
  // most 80. "ab" and "" give 1 + 2 + 1 = 4; the third column has a cell in one row only and gets
  // 1 + 1 = 2.
  EXPECT_EQ(weights, (QList<double>{1 + 2 + 1, 1 + 1 + 80, 1 + 1}));

  const auto numbered = MarkdownView::_numberedParts(u"12) 十二项");
  // The label is rebuilt with a full stop whatever followed the number, so `12)` becomes `12.`;
  // without a number only the stop is left.
  EXPECT_EQ(numbered.label, "12.");
  EXPECT_EQ(numbered.rest, "十二项");
  EXPECT_EQ(MarkdownView::_numberedParts(u"x").label, ".");
}

struct InlineCase {
  const char* text;
  const char* spans;
};

TEST(MarkdownInline, SpansAreNotNested) {
  // Marks that form no complete span stay as text. In `**a *b* c**` the bold form fails because
  // its content may not hold an asterisk. The first asterisk is therefore plain, `*a *` from the
  // second one is italic, "b" is plain, `* c*` is italic again, and the last asterisk is left
  // over.
  const InlineCase cases[] = {
      {"**粗** 和 *斜*", "B(粗)+ 和 +I(斜)"},
      {"__粗__", "B(粗)"},
      {"`a*b*`", "C(a*b*)"},
      {"看 [文档](https://x.cn/a) 吧", "看 +L(文档)+ 吧"},
      {"[有空格](https://x.cn/a b)", "[有空格](https://x.cn/a b)"},
      {"snake_case_name", "snake_case_name"},
      {"_x_", "I(x)"},
      {"a _x_ b", "a +I(x)+ b"},
      {"a_x_b", "a_x_b"},
      {"_x_y", "_x_y"},
      {"中_x_文", "中+I(x)+文"},  // CJK is not \w without Unicode properties
      {"**a *b* c**", "*+I(a )+b+I( c)+*"},
      {"*不闭合", "*不闭合"},
      {"*跨\n行*", "*跨\n行*"},
      {"****", "****"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(MarkdownView::_inline(QString::fromUtf8(c.text))), c.spans) << c.text;
}

struct PlainCase {
  const char* name;
  const char* markdown;
  const char* plain;
};

TEST(MarkdownPlain, LinesAsCopied) {
  // Some results come from several steps. In `***强调***` the bold form matches from the second
  // asterisk and leaves `*强调*`, which the italic form then strips. Of seven hashes six are
  // removed. Four spaces keep a hash from being a heading mark, and the spaces themselves go only
  // in the final trim.
  const PlainCase cases[] = {
      {"fences go, code stays", "```js\nlet a = 1;\n```\n", "let a = 1;"},
      {"table without separator, br as slash", "| 名 | 值 |\n|---|:--:|\n| a<br>b | **c** |", "名  值\na / b  c"},
      {"capital br stays", "| a<BR>b |", "a<BR>b"},
      {"single dash separator is a row", "|a|\n|-|", "a\n-"},
      {"empty cells dropped, empty row gone", "| | x |\n|  |\nend", "x\nend"},
      {"hash directly before a word", "#标题", "标题"},
      {"four hashes", "#### 四级", "四级"},
      {"seven hashes keep one", "####### 七", "# 七"},
      {"four spaces before a hash", "    # 不是", "# 不是"},
      {"rule of hyphens dropped", "正文\n---\n\n---", "正文"},
      {"quote and bullet marks", "> 引用\n- 项\n  * 子项", "引用\n项\n子项"},
      {"numbers stay", "2) 第二", "2) 第二"},
      {"links and images", "[文本](http://a b) ![图](x.png)", "文本 图"},
      {"underscores inside words", "a__b__c 和 snake_case_name", "abc 和 snakecasename"},
      {"three blank lines become one", "一\n\n\n\n二", "一\n\n二"},
      {"backticks removed", "用 `make` 构建", "用 make 构建"},
      {"bold, then italic of what is left", "***强调***", "强调"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(markdownToPlain(QString::fromUtf8(c.markdown)).toStdString(), c.plain) << c.name;
}

// --- the patterns as regular expressions ---------------------------------------------------

QString regexInline(const QString& text) {
  // A match is consumed whole and the search goes on behind it, so marks inside a span are not
  // read again: `a*b*` between backticks is one code span.
  static const QRegularExpression token(
      QStringLiteral(R"((\*\*[^*]+\*\*|__[^_]+__|`[^`]+`|\*[^*\n]+\*|(?<!\w)_[^_\n]+_(?!\w)|\[[^\]]+\]\([^)\s]+\)))"));
  QStringList out;
  qsizetype last = 0;
  for (auto it = token.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // Text between matches is added only when there is some, so two adjacent spans have no empty
    // piece between them.
    if (m.capturedStart() > last) out << text.mid(last, m.capturedStart() - last);
    const QString t = m.captured();
    // The doubled marks must be tested before the final branch, which takes whatever is left as
    // italic; `**x**` also begins with a single asterisk.
    if (t.startsWith(QStringLiteral("**")) || t.startsWith(QStringLiteral("__")))
      out << QStringLiteral("B(") + t.mid(2, t.size() - 4) + u')';
    else if (t.startsWith(u'`'))
      out << QStringLiteral("C(") + t.mid(1, t.size() - 2) + u')';
    else if (t.startsWith(u'['))
      out << QStringLiteral("L(") + t.mid(1, t.indexOf(u']') - 1) + u')';
    else
      out << QStringLiteral("I(") + t.mid(1, t.size() - 2) + u')';
    last = m.capturedEnd();
  }
  // What follows the last match, or the whole text when nothing matched.
  if (last < text.size()) out << text.mid(last);
  return out.join(u'+');
}

QString regexStripInline(QString s) {
  static const QRegularExpression image(QStringLiteral(R"(!\[([^\]]*)\]\([^)]*\))"));
  static const QRegularExpression link(QStringLiteral(R"(\[([^\]]+)\]\([^)]*\))"));
  static const QRegularExpression bold1(QStringLiteral(R"(\*\*([^*]+)\*\*)"));
  static const QRegularExpression bold2(QStringLiteral(R"(__([^_]+)__)"));
  static const QRegularExpression it1(QStringLiteral(R"(\*([^*\n]+)\*)"));
  static const QRegularExpression it2(QStringLiteral(R"(_([^_\n]+)_)"));
  // Each pattern works on the result of the one before, so the order counts. Images come before
  // links, because the link pattern would also match inside `![图](x.png)` and leave `!图`. Bold
  // comes before italic, so that doubled marks go as pairs. The italic patterns ignore
  // neighbouring letters, which is why snake_case_name loses both underscores.
  for (const auto* re : {&image, &link, &bold1, &bold2, &it1, &it2}) s.replace(*re, QStringLiteral("\\1"));
  s.remove(u'`');
  while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
  return s;
}

QString regexPlain(const QString& text) {
  static const QRegularExpression fence(QStringLiteral("```[^\\n]*\\n?"));
  static const QRegularExpression sep(QStringLiteral(R"(^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?$)"));
  static const QRegularExpression br(QStringLiteral(R"(<br\s*/?>)"));
  static const QRegularExpression heading(QStringLiteral(R"(^\s{0,3}#{1,6}\s*)"));
  static const QRegularExpression quote(QStringLiteral(R"(^\s*>\s?)"));
  static const QRegularExpression bullet(QStringLiteral(R"(^\s*[-*+]\s+)"));
  static const QRegularExpression many(QStringLiteral("\\n{3,}"));
  QString body = text;
  // Done on the whole text before it is split, since a fence takes the rest of its line and the
  // newline with it, wherever it stands: "a```b\nc" becomes "ac".
  body.remove(fence);
  QStringList out;
  for (const QString& line : body.split(u'\n')) {
    const QString t = line.trimmed();
    // The pattern needs no pipes, so a rule made of hyphens is dropped here along with the
    // separator rows of tables.
    if (sep.match(t).hasMatch()) continue;
    // The length check keeps a lone pipe out: its inner length would be -1, which `mid` reads as
    // everything up to the end.
    if (t.size() >= 2 && t.startsWith(u'|') && t.endsWith(u'|')) {
      QStringList cells;
      for (const QString& cell : t.mid(1, t.size() - 2).split(u'|')) {
        QString c = cell.trimmed();
        c.replace(br, QStringLiteral(" / "));
        c = regexStripInline(c);
        // Tested after stripping, so a cell that held nothing but marks such as backticks is
        // dropped too, and a row without any remaining cell adds no line.
        if (!c.isEmpty()) cells << c;
      }
      if (!cells.isEmpty()) out << cells.join(QStringLiteral("  "));
      continue;
    }
    QString rest = line;
    // Applied to the untrimmed line, as the heading pattern allows for up to three leading blanks.
    // Each mark is removed once and in this order: `> - x` ends as `x`, but `- > x` keeps its `>`,
    // because the quote step is over when the bullet goes.
    rest.remove(heading);
    rest.remove(quote);
    rest.remove(bullet);
    out << regexStripInline(rest);
  }
  // Runs of newlines are shortened after joining, when blank lines show up as such: four in a row
  // become two, which is one blank line.
  return out.join(u'\n').replace(many, QStringLiteral("\n\n")).trimmed();
}

QString randomText(QRandomGenerator& rng, int length) {
  // Characters listed more than once, such as the asterisk, underscore and backtick, are drawn
  // more often, which makes closed spans likelier.
  static const QString alphabet = QStringLiteral("**__``[]()!|-:<>/#  \n\tabBr1中_.x");
  QString s;
  for (int i = 0; i < length; ++i) {
    // About one step in nine adds a whole fragment that single characters would rarely spell out.
    // `length` therefore counts steps, and the text can be longer.
    if (rng.bounded(9) == 0) {
      static const char* pieces[] = {"<br>", "<BR />", "| -- |", "```", "](a)", "**x**", "_y_", "- ", "1. "};
      s += QString::fromLatin1(pieces[rng.bounded(int(std::size(pieces)))]);
    } else {
      s += alphabet[rng.bounded(int(alphabet.size()))];
    }
  }
  return s;
}

TEST(MarkdownPatterns, ScannersAgreeWithTheRegularExpressions) {
  // The fixed seed gives the same 4,000 texts on every run, so a mismatch can be repeated.
  QRandomGenerator rng(20260314);
  for (int i = 0; i < 4000; ++i) {
    // `bounded(40)` yields 0 to 39, so a text has 1 to 40 steps and is never empty.
    const QString text = randomText(rng, 1 + int(rng.bounded(40)));
    const QString spans = QString::fromStdString(describe(MarkdownView::_inline(text)));
    ASSERT_EQ(spans, regexInline(text)) << "inline of " << text.toStdString();
    ASSERT_EQ(_stripInline(text), regexStripInline(text)) << "strip of " << text.toStdString();
    ASSERT_EQ(markdownToPlain(text), regexPlain(text)) << "plain of " << text.toStdString();
  }
}

}  // namespace
}  // namespace parlivo
