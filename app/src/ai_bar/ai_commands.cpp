/*
 * Holds the fixed command table and three functions that work on command text without keeping
 * state. Suggestions filter the table while the command word is still being typed. Splitting looks
 * only at the shape of the text and not at the table, so an unknown word after "/" comes back as a
 * word too.
 */
#include "ai_bar/ai_commands.h"

#include <QRegularExpression>

namespace parlivo {

const QList<AiCommand>& aiCommands() {
  static const QList<AiCommand> table{
      {QStringLiteral("/纪要"), QStringLiteral("生成会议纪要（可加范围）")},
      {QStringLiteral("/待办"), QStringLiteral("提取待办清单")},
      {QStringLiteral("/行动"), QStringLiteral("提取行动项（表格）")},
      {QStringLiteral("/邮件"), QStringLiteral("写一封跟进邮件")},
      {QStringLiteral("/自定义"), QStringLiteral("用设置里的自定义提示词")},
      {QStringLiteral("/提问"), QStringLiteral("结合会议内容提问")},
      {QStringLiteral("/笔记"), QStringLiteral("补充一条笔记（不改动 AI 上下文）")},
  };
  return table;
}

QList<AiCommand> _commandMatches(const QString& input) {
  if (!input.startsWith(QLatin1Char('/'))) return {};
  for (QChar c : input)
    if (c.isSpace()) return {};
  // For the input "/" alone the query is empty, which each command contains, so the whole table is
  // suggested.
  const QString query = input.mid(1).toLower();
  QList<AiCommand> rows;
  for (const AiCommand& c : aiCommands())
    if (c.command.mid(1).contains(query)) rows << c;
  return rows;
}

SlashText splitSlash(const QString& text) {
  // The dot also matches line breaks, so "/提问 a\nb" gives "提问" and "a\nb". At least one character
  // must follow the "/" directly: "/ a" does not match.
  static const QRegularExpression pattern(
      QStringLiteral("^/(\\S+)\\s*(.*)$"),
      QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return {};
  return {m.captured(1), m.captured(2).trimmed()};
}

// Expects the command with its "/", as the table has it, not the bare word that splitSlash
// returns.
bool commandTakesText(const QString& command) { return command == u"/提问" || command == u"/笔记"; }

}  // namespace parlivo
